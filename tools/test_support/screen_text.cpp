#include "tools/test_support/screen_text.h"

#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <map>
#include <sstream>

#include "tools/test_support/desktop.h"
#include "tools/test_support/local_service.h"

namespace TestSupport {

namespace {

// Enlarging makes the small interface fonts big enough for the OCR model;
// the threshold (60 %) keeps grey text on light grey and white text on
// mid blue apart from their backgrounds.
constexpr int kScale = 3;
constexpr const char* kPrepare = "-colorspace Gray -resize 300% -threshold 60%";

}  // namespace

std::string ScreenText::fold(const std::string& text) {
    std::string folded;
    for (unsigned char c : text) {
        if (std::isspace(c)) continue;
        c = static_cast<unsigned char>(std::tolower(c));
        if (c == '0') c = 'o';
        if (c == '1' || c == 'i' || c == '|' || c == '!') c = 'l';
        folded += static_cast<char>(c);
    }
    return folded;
}

bool ScreenText::read(const std::string& png) {
    return read(png, 0, 0, 0, 0);
}

bool ScreenText::read(const std::string& png, int x, int y, int width, int height) {
    m_words.clear();
    const std::string work = png + ".ocr.png";
    const std::string crop = width > 0 && height > 0
                                 ? "-crop " + std::to_string(width) + "x" + std::to_string(height) +
                                       "+" + std::to_string(x) + "+" + std::to_string(y) +
                                       " +repage "
                                 : std::string();
    if (crop.empty()) x = y = 0;
    // One thread, as for the OCR below: ImageMagick's pool of one thread per
    // processor only adds switches when the test's processors are few.
    const std::string prepare = "MAGICK_THREAD_LIMIT=1 convert " + shellQuoted(png) + " " + crop +
                                kPrepare + " " + shellQuoted(work) + " >/dev/null 2>&1";
    if (runCommand(prepare) != 0) return false;
    // One OCR thread: tesseract's default thread pool crawls on a loaded machine.
    // Sparse text (--psm 11) suits windows better than page layout analysis.
    std::string tsv;
    const int status = runCommand(
        "OMP_THREAD_LIMIT=1 tesseract " + shellQuoted(work) + " stdout --psm 11 tsv 2>/dev/null",
        &tsv);
    unlink(work.c_str());
    if (status != 0) return false;
    // Columns: level page block paragraph line word left top width height confidence text.
    std::map<std::string, int> lineNumbers;
    std::istringstream rows(tsv);
    std::string row;
    while (std::getline(rows, row)) {
        std::vector<std::string> columns;
        std::istringstream cells(row);
        std::string cell;
        while (std::getline(cells, cell, '\t')) columns.push_back(cell);
        if (columns.size() < 12 || columns[0] != "5") continue;
        std::string text = columns[11];
        while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
            text.pop_back();
        if (text.empty()) continue;
        const std::string key = columns[1] + "." + columns[2] + "." + columns[3] + "." + columns[4];
        auto number = lineNumbers.emplace(key, static_cast<int>(lineNumbers.size()));
        Word word;
        word.text = text;
        word.x = x + std::atoi(columns[6].c_str()) / kScale;
        word.y = y + std::atoi(columns[7].c_str()) / kScale;
        word.width = std::atoi(columns[8].c_str()) / kScale;
        word.height = std::atoi(columns[9].c_str()) / kScale;
        word.line = number.first->second;
        m_words.push_back(word);
    }
    return true;
}

std::string ScreenText::text() const {
    std::string text;
    int line = -1;
    for (const Word& word : m_words) {
        if (line >= 0) text += word.line == line ? " " : "\n";
        text += word.text;
        line = word.line;
    }
    return text;
}

bool ScreenText::contains(const std::string& wanted) const {
    return fold(text()).find(fold(wanted)) != std::string::npos;
}

std::optional<ScreenText::Point> ScreenText::find(const std::string& wanted) const {
    const std::string needle = fold(wanted);
    if (needle.empty()) return std::nullopt;
    for (size_t first = 0; first < m_words.size(); ++first) {
        // Words from `first` on in its line, until they hold the needle.
        std::string joined;
        for (size_t last = first;
             last < m_words.size() && m_words[last].line == m_words[first].line; ++last) {
            joined += fold(m_words[last].text);
            if (joined.find(needle) == std::string::npos) {
                // Still a beginning of the needle: take the next word too.
                if (joined.size() < needle.size() &&
                    needle.compare(0, joined.size(), joined) == 0) {
                    continue;
                }
                break;
            }
            const Word& a = m_words[first];
            const Word& b = m_words[last];
            return Point{(a.x + b.x + b.width) / 2, (a.y + b.y + b.height) / 2};
        }
    }
    return std::nullopt;
}

}  // namespace TestSupport
