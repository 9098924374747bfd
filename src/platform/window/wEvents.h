// Lets the other stand-ins that read SDL events (keyboard, mouse and pads for
// the input stand-in) see every event the window pump takes from SDL, since
// only one pump may drain SDL's queue.
#pragma once

namespace wnd {

typedef void (*SdlEventObserver)(const void* sdlEvent);  // an SDL_Event
void SetSdlEventObserver(SdlEventObserver observer);

}  // namespace wnd
