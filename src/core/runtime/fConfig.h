// Display configuration from config.xml in the working directory: window
// size, full screen, vsync, monitor and title, plus the kernel's render-thread
// switch ("SRT") and the screen-orientation setting. A file that is missing or
// cannot be read leaves the defaults (1280x720, windowed, vsync on).
#pragma once
#include <cstdint>

#include "core/runtime/fString.h"

class XmlDocument;
class XmlElement;

struct DisplayConfig {
  uint32_t width = 1280;
  uint32_t height = 720;
  uint8_t fullScreen = 0;
  uint8_t vsync = 1;
  uint32_t monitor = 0;
  fString windowTitle;
};

// Fills config from "config.xml"; *documentOut gets the loaded document (or
// null) and *rootOut its root element (or stays null). errorOut, when given,
// receives why the file was not used.
void LoadConfigXml(XmlDocument** documentOut, XmlElement** rootOut, DisplayConfig* config,
                   fString* errorOut = nullptr);
void ReadDisplayConfig(XmlElement* root, DisplayConfig* config);

struct RenderThreadSwitch {
  uint8_t unlocked = 1;
  uint8_t renderThreadOn = 0;
  uint8_t reapplyDisplay = 0;
};
RenderThreadSwitch& GetRenderThreadSwitch();
void SetRenderThreadFlag(bool on, bool reapply);

void SetScreenOrientation(int32_t code);
int32_t GetScreenOrientation();
void GetLogicalScreenSize(uint32_t* width, uint32_t* height);
