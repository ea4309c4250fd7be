// The way out that every key prompt offers with F3.
#include "installer/kinstall.h"
#include "platform/dos/dos.h"
#include "screen/screen.h"

void exitInstaller() {
    restoreFullScreen();
    dosExit(0);
}
