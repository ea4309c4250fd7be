// Shared between the source files of the SCREEN module only.
#pragma once

void editorResetState();
