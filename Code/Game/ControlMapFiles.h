// The control maps' .cfg files are settings text of the start-up directory:
// the game hands the input code its settings streams at start-up.
#pragma once

class ControlMapStore;

ControlMapStore* GetSettingsControlMapStore();
// Registers the settings-text store with the input code.
void RegisterControlMapFiles();
