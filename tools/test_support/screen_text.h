// The text on a screenshot, read with OCR (tesseract), for tests that look
// at a real program's windows. The picture is enlarged three times, made
// grey and thresholded, then read; tesseract reads light text on dark by
// itself (it inverts the lines it cannot read otherwise). Matching is tolerant: case, white space
// and the usual OCR confusions (0/o, 1/l/i/|) are folded away. A text that the eye can barely tell
// from its background is not read: that is intended. Not thread-safe: one test thread owns each
// instance.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace TestSupport {

class ScreenText {
public:
    struct Word {
        std::string text;
        int x = 0;  // the box in the screenshot's pixels
        int y = 0;
        int width = 0;
        int height = 0;
        int line = 0;  // words of one line share the number
    };
    struct Point {
        int x = 0;
        int y = 0;
    };

    // Reads the PNG file (a work file is made beside it and removed);
    // false when convert or tesseract failed.
    bool read(const std::string& png);
    // Reads only the area of the picture (its pixels from x, y on): the
    // reading's cost grows with the pixels read. Words keep the whole
    // picture's coordinates.
    bool read(const std::string& png, int x, int y, int width, int height);
    // Every line read, in reading order, one per line.
    std::string text() const;
    // True when the text (of one line, or of lines read together) holds wanted.
    bool contains(const std::string& wanted) const;
    // The middle of the first words that read as wanted within one line.
    std::optional<Point> find(const std::string& wanted) const;
    const std::vector<Word>& words() const { return m_words; }

    // Lower case, no white space, OCR confusions folded (see above).
    static std::string fold(const std::string& text);

private:
    std::vector<Word> m_words;
};

}  // namespace TestSupport
