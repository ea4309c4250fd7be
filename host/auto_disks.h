// --auto-disks: a headless run answers the installer's media prompts as a
// person with the distribution's disks beside the PC would.  When the program
// waits for a key, the screen of that wait (the machine's event record holds
// it) tells whether a prompt asks for a disk and which; the disk goes in and
// Enter answers.  The installer never learns that anything but a person did.
#pragma once

#include <string>
#include <vector>

#include "host/relay_front_end.h"

struct MediaPrompt {
    enum Kind {
        Insert,       // "Please insert the disk marked": any key goes on
        Missing,      // a file the copy needs is not on the disk in the drive
        FloppyError,  // the drive could not be read: it names the drive
    };
    Kind kind = Insert;
    int disk = 0;    // the number of the disk's label, from 1
    char drive = 0;  // the drive the prompt names, 0 when it names none
};

// The media prompt a screen shows (its rows as code-page text), or false.
bool readMediaPrompt(const std::vector<std::string>& rows, MediaPrompt* prompt);

// Stands between the machine and a headless front end: a key wait at a media
// prompt is answered here, every other one by the front end's key script.  A
// prompt for a disk the drive's set lacks, or one that asks again for the
// disk it has, ends the run (MachineHalt) with a message saying so.
class AutoDisks : public RelayFrontEnd {
   public:
    using RelayFrontEnd::RelayFrontEnd;
    bool waitKey(uint16_t* biosKey) override;

   private:
    // Answers in a row to prompts that found their disk in the drive already.
    int unchanged_ = 0;
};
