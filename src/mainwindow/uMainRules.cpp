/*
 * Stateless rules: a key press is turned into a player and an action, and a state or player number
 * into a colour. A player count or colour index outside its range is clamped, while a key that
 * fits no player gives no value at all.
 */
#include "uMainRules.h"

#include <algorithm>

namespace vopa {

int ClampDeckCount(int deckCount)
{
    return std::clamp(deckCount, 2, 3);
}

std::optional<TDeckKey> DeckKeyFor(int key, Qt::KeyboardModifiers modifiers, Qt::MouseButtons buttons,
                                   int deckCount)
{
    // The keypad flag says where a key sits, not that a modifier is held.
    const Qt::KeyboardModifiers held =
        modifiers & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
    if (held != Qt::NoModifier || buttons != Qt::NoButton)
        return std::nullopt;
    if (key < Qt::Key_F1 || key > Qt::Key_F12)
        return std::nullopt;
    const int n = key - Qt::Key_F1; // 0..11
    // Four keys in a row belong to each player. F7 gives n = 6, so deck 1 and kActions[2], Stop.
    // With two players F9 gives n = 8 and deck 2, which is not below 2, so the key is refused.
    const int deck = n / 4;
    if (deck >= ClampDeckCount(deckCount))
        return std::nullopt;
    static constexpr TDeckAction kActions[] = {TDeckAction::Play, TDeckAction::Pause, TDeckAction::Stop,
                                               TDeckAction::Cue};
    return TDeckKey{deck, kActions[n % 4]};
}

QColor DeckColorFor(int index, bool dark)
{
    static const QColor kLight[3] = {QColor(0x0A, 0x3A, 0x66), QColor(0x3D, 0x82, 0xBE),
                                     QColor(0x6B, 0x4A, 0x00)};
    static const QColor kDark[3] = {QColor(0x2F, 0x7F, 0xD0), QColor(0x93, 0xC6, 0xF0),
                                    QColor(0xB8, 0x78, 0x00)};
    const int i = std::clamp(index, 0, 2);
    return dark ? kDark[i] : kLight[i];
}

QColor OnAirBackground(bool onAir)
{
    return onAir ? QColor(0xC8, 0x20, 0x20) : QColor(0x0E, 0x0C, 0x0C);
}

QColor OnAirText(bool onAir)
{
    return onAir ? QColor(255, 255, 255) : QColor(0x40, 0x3C, 0x3C);
}

} // namespace vopa
