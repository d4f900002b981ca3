#pragma once
// How the main window drives the process-wide Stream Deck view: enabled from the settings,
// disabled first when the window closes, polled on every playback tick (after the jingle player's
// update, before the pad refresh), themed from the active visual style. A key press fires the
// pad as a click does, a held key toggles the pad's loop, a connection change shows a notice.
//
// Every member: main thread only.

#include <QString>
#include <functional>

namespace vopa {

class TDeckView;

// The notices in the current interface language.
QString DeckConnectedText(const QString& ADeviceName);
QString DeckDisconnectedText();

class TStreamDeckWiring
{
public:
    struct THooks
    {
        std::function<void(int AIndex)> PadPress; // start or stop the pad's jingle
        std::function<void(int AIndex)> PadHold;  // toggle the pad's loop
        std::function<void(const QString&)> ShowStatusMessage;
    };

    // Takes over the view's events; the view must outlive this object (it is process-wide).
    TStreamDeckWiring(TDeckView& AView, THooks AHooks);
    // Leaves the view without handlers (it lives on after the window).
    ~TStreamDeckWiring();
    TStreamDeckWiring(const TStreamDeckWiring&) = delete;
    TStreamDeckWiring& operator=(const TStreamDeckWiring&) = delete;

    // Every settings apply: the view follows the Stream Deck setting.
    void ApplySettings(bool AStreamDeckEnabled);
    // First step of closing the window.
    void Close();
    // Every playback tick.
    void Poll();
    // After a change of visual style: the keys take the style's colours and are drawn again.
    void StyleChanged();

    TDeckView& View() const { return FView; }

private:
    void ConnectionChange();

    TDeckView& FView;
    THooks FHooks;
};

} // namespace vopa
