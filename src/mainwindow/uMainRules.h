#pragma once
// Rules of the main window that need no window: the function keys (F1-F4 work player 1,
// F5-F8 player 2, F9-F12 player 3 only with three players, in the order play, pause, stop,
// cue) and the fixed colours of the players and the ON AIR box.

#include <QColor>
#include <Qt>
#include <optional>

namespace vopa {

enum class TDeckAction
{
    Play,
    Pause,
    Stop,
    Cue
};

struct TDeckKey
{
    int Deck = 0; // 0-based player index
    TDeckAction Action = TDeckAction::Play;
    bool operator==(const TDeckKey&) const = default;
};

// The player action of a key press, or none when the key is not a player key: another key,
// any modifier (Shift, Ctrl, Alt, Meta) or mouse button held, or F9-F12 with fewer than three
// players (those keys then pass on to the focused control). Any thread.
std::optional<TDeckKey> DeckKeyFor(int key, Qt::KeyboardModifiers modifiers, Qt::MouseButtons buttons,
                                   int deckCount);

// The settings' Layout.DeckCount clamped into 2..3. Any thread.
int ClampDeckCount(int deckCount);

// The colour of player `index` (0..2) in a dark or a light look. Any thread.
QColor DeckColorFor(int index, bool dark);

// ON AIR box: on air, red with white text; idle, near black with dark grey text. Any thread.
QColor OnAirBackground(bool onAir);
QColor OnAirText(bool onAir);

} // namespace vopa
