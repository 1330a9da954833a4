/*
 * A dial pad of twelve keys with a hint below. A click plays the key's tone and emits pushed,
 * which the keypad passes on as keyPressed; whoever connects to that decides where the key goes.
 * Keys and hint each read the active endpoint when built and then follow
 * signalActiveEndpointChanged: while there is an endpoint the keys are disabled and the hint says
 * what kind it is.
 */
#include "clients/pc/ui/control_centre/keypad.h"

#include <QApplication>
#include <QGridLayout>
#include <QPainter>
#include <QPixmap>
#include <QStyleOptionButton>
#include <QStylePainter>
#include <QVBoxLayout>

#include "client_core/models/resource.h"
#include "clients/pc/models/desko_models.h"
#include "clients/pc/models/model_event_handler.h"
#include "clients/pc/ui/call/call_view.h"
#include "clients/pc/ui/sounds.h"

namespace Desko {
namespace Ui {

namespace {

// The grid fills the keypad's minimum width: 3 * 48 for keys, 2 * 12 for gaps and 2 * 51 for
// margins make 270.
constexpr int kKeySize = 48;

struct KeyEntry {
    char key;
    const char* letters;
};

// Grid order, three to a row.
constexpr KeyEntry kKeys[] = {
    {'1', ""},    {'2', "ABC"}, {'3', "DEF"},  {'4', "GHI"}, {'5', "JKL"}, {'6', "MNO"},
    {'7', "PQRS"}, {'8', "TUV"}, {'9', "WXYZ"}, {'*', ""},    {'0', "+"},   {'#', ""},
};

}  // namespace

// ------------------------------------------------------------ button

KeypadButton::KeypadButton(char key, int sound, const QString& letters, QWidget* parent)
    : QPushButton(QString(QLatin1Char(key)), parent), m_key(key), m_sound(sound), m_letters(letters) {
    setFixedSize(kKeySize, kKeySize);
    connect(this, &QPushButton::clicked, this, &KeypadButton::selfClicked);
    // The signal tells of later changes only, so the present state is read first. Without an event
    // handler the key stays as it is set here.
    if (Models::getActiveEndpoint()) setEnabled(false);
    if (Models::ModelEventHandler* models = Models::getModelEventHandler())
        connect(models, &Models::ModelEventHandler::signalActiveEndpointChanged, this,
                &KeypadButton::maybeDisable);
}

void KeypadButton::selfClicked(bool) {
    playSound(m_sound);
    emit pushed(m_key);
}

void KeypadButton::maybeDisable(ClientCore::Models::ServerObject* endpoint, bool) {
    setEnabled(endpoint == nullptr);
}

void KeypadButton::paintEvent(QPaintEvent*) {
    QStylePainter painter(this);
    QStyleOptionButton option;
    initStyleOption(&option);
    // The frame and background come from the style; the key and its
    // letters are drawn below, so the style draws no text of its own.
    option.text.clear();
    painter.drawControl(QStyle::CE_PushButton, option);

    const qreal ratio = qApp->devicePixelRatio();
    // Sized in device pixels but drawn in logical ones: at a ratio of 2 the pixmap is 96 by 96
    // while the coordinates below still run to 48, which keeps the text sharp.
    QPixmap face(QSize(kKeySize, kKeySize) * ratio);
    face.setDevicePixelRatio(ratio);
    // A new pixmap's content is undefined; transparent pixels also let the style's frame show
    // through.
    face.fill(Qt::transparent);
    QPainter draw(&face);
    QFont font = this->font();
    font.setPixelSize(24);
    font.setWeight(QFont::Normal);
    draw.setFont(font);
    draw.setPen(QColor(255, 255, 255));
    draw.drawText(QRect(0, 0, kKeySize, 30), Qt::AlignHCenter | Qt::AlignBottom, text());
    font.setPixelSize(9);
    // The painter holds its own copy of the font, so a changed size has to be set again.
    draw.setFont(font);
    draw.setPen(QColor(180, 183, 187));
    draw.drawText(QRect(0, 24, kKeySize, 20), Qt::AlignCenter, m_letters);
    draw.end();
    painter.drawPixmap(QRect(0, 0, kKeySize, kKeySize), face);
}

// ------------------------------------------------------------ keypad

int Keypad::toneSound(char key) {
    // Counts on the digit sounds following one another: '7' gives SOUND_DTMF_0 + 7.
    if (key >= '0' && key <= '9') return SOUND_DTMF_0 + (key - '0');
    if (key == '#') return SOUND_DTMF_HASH;
    if (key == '*') return SOUND_DTMF_STAR;
    return -1;
}

Keypad::Keypad(QWidget* parent) : SolidBackgroundWidget(parent) {
    setMinimumWidth(270);
    auto* box = new QVBoxLayout(this);
    box->setContentsMargins(0, 0, 0, 64);
    auto* grid = new QGridLayout;
    grid->setContentsMargins(51, 24, 51, 0);
    grid->setSpacing(12);
    int i = 0;
    for (const KeyEntry& entry : kKeys) {
        auto* button = new KeypadButton(entry.key, toneSound(entry.key),
                                        QString::fromLatin1(entry.letters), this);
        connect(button, &KeypadButton::pushed, this, &Keypad::keyPressed);
        // '0' is entry 10: row 10 / 3 = 3, column 10 % 3 = 1, under the '8'.
        grid->addWidget(button, i / 3, i % 3);
        m_buttons.push_back(button);
        ++i;
    }
    box->addLayout(grid);
    box->addStretch(1);
    m_hint = new QLabel(this);
    m_hint->setWordWrap(true);
    m_hint->setAlignment(Qt::AlignCenter);
    box->addWidget(m_hint);
    bool local = false;
    // Writes to m_hint, so it has to follow the label's creation.
    updateHint(Models::getActiveEndpoint(&local), local);
    if (Models::ModelEventHandler* models = Models::getModelEventHandler())
        connect(models, &Models::ModelEventHandler::signalActiveEndpointChanged, this,
                &Keypad::updateHint);
}

void Keypad::updateHint(ClientCore::Models::ServerObject* endpoint, bool) {
    if (!endpoint) {
        m_hint->setText(tr("lan_in_call_dtmf_available_hint"));
        return;
    }
    // The cast gives null for an endpoint that is not a Resource; a count of 0 screens picks the
    // phone's text.
    const bool screens =
        endpointScreens(dynamic_cast<ClientCore::Models::Resource*>(endpoint)) != 0;
    m_hint->setText(screens ? tr("lan_in_call_dtmf_unavailable_hint_videosystem_connected")
                            : tr("lan_in_call_dtmf_unavailable_hint_phone_connected"));
}

}  // namespace Ui
}  // namespace Desko
