// A front end that stands between the machine and another one: it passes
// every call on, and whoever derives from it takes over the calls it changes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/pc/machine.h"

class RelayFrontEnd : public FrontEnd {
   public:
    explicit RelayFrontEnd(FrontEnd* inner) : inner_(inner) {}
    bool waitKey(uint16_t* biosKey) override { return inner_->waitKey(biosKey); }
    void pollKeys() override { inner_->pollKeys(); }
    void refresh() override { inner_->refresh(); }
    void pause(int milliseconds) override { inner_->pause(milliseconds); }
    void programOutput(int handle, const char* text, size_t len) override {
        inner_->programOutput(handle, text, len);
    }
    void machineEnds(int status) override { inner_->machineEnds(status); }

   protected:
    FrontEnd* inner() const { return inner_; }

   private:
    FrontEnd* inner_;
};
