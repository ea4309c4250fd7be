// State that every program load starts afresh, as a DOS load gives a program
// a new data segment.  One registry holds it all; the loader runs it before a
// program's entry is called, and tests run it to stand in for a new load.
//
// A module keeps its mutable state in one struct and declares it once:
//     struct CopyState { int count; char name[13]; };
//     ProgramState<CopyState> copy;          // copy->count, zero at each load
// A module whose state cannot be a plain value (open files to flush, names
// the rest of the program knows) registers a routine instead:
//     const ProgramStartHook hook(dosProgramStart);
// Registration happens once, during static initialisation.
#pragma once

typedef void (*ProgramStartRoutine)(void* context);

void programStateRegister(ProgramStartRoutine routine, void* context);
void programStateRegister(void (*routine)());
// Puts every registered state back to its initial value.
void programStateResetAll();

template <class State>
class ProgramState {
   public:
    ProgramState() { programStateRegister(&reset, this); }
    ProgramState(const ProgramState&) = delete;
    ProgramState& operator=(const ProgramState&) = delete;
    State* operator->() { return &value_; }
    State& operator*() { return value_; }

   private:
    static void reset(void* self) { static_cast<ProgramState*>(self)->value_ = State{}; }
    State value_{};
};

struct ProgramStartHook {
    explicit ProgramStartHook(void (*routine)()) { programStateRegister(routine); }
};
