// Every program load starts with fresh program state, through one registry.
#include "platform/pc/program_state.h"

#include "platform/dos/program.h"
#include "tests/dos/dos_fixture.h"

namespace dostest {
namespace {

// State is dirtied, then a program is run or the registry reset by hand, to check that the next
// load finds zeroed state, has run the hook and can open files again.
struct CounterState {
    int count;
    char name[8];
};
ProgramState<CounterState> counter;

int hookRuns = 0;
void countHookRuns() {
    ++hookRuns;
}
const ProgramStartHook hook(countHookRuns);

int seenAtStart = -1;
int bumpsCounter(int, char**) {
    seenAtStart = counter->count;
    counter->count += 5;
    counter->name[0] = 'x';
    return 0;
}

class ProgramStateTest : public DosTest {};

TEST_F(ProgramStateTest, EachLoadValueInitialisesStateAndRunsEveryHook) {
    counter->count = 41;
    // The hook count lives on through loads, so the two runs are checked as a difference.
    int before = hookRuns;
    ASSERT_EQ(runProgram(bumpsCounter, "C:\\A.EXE", {}), 0);
    EXPECT_EQ(seenAtStart, 0);
    EXPECT_EQ(counter->count, 5) << "state lives on until the next load";
    ASSERT_EQ(runProgram(bumpsCounter, "C:\\A.EXE", {}), 0);
    EXPECT_EQ(seenAtStart, 0);
    EXPECT_EQ((*counter).name[1], '\0');
    EXPECT_EQ(hookRuns, before + 2);
}

TEST_F(ProgramStateTest, ANewLoadFindsEveryHandleFree) {
    // None of the fifteen handles is closed, so with DOS's five standard ones the twenty a program
    // may have are used up.
    for (int i = 0; i < 15; ++i) {
        dosCreate("C:\\H.TXT", DOS_ATTR_NORMAL);
    }
    EXPECT_EQ(dosCreate("C:\\H.TXT", DOS_ATTR_NORMAL), -1);
    programStateResetAll();
    EXPECT_GE(dosCreate("C:\\H.TXT", DOS_ATTR_NORMAL), 0);
}

}  // namespace
}  // namespace dostest
