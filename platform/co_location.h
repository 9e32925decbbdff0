// co_location.h: where a co-simulation's threads run once the machine is full: together, on one
// processor, the one that the fewest other co-simulations have.
#pragma once

#include <cstdint>
#include <string>

namespace vindar {

// A co-simulation's threads take turns strictly (the simulator, its connection thread, Zelmar's
// thread), so one processor carries them all. While the machine has processors to spare they run
// where the kernel puts them and watch for each other (wait_policy.h). Once it has not, a watcher
// holds off a thread with work, and a sleeper woken on another processor costs tens of
// microseconds against a few on the same one. So the rule, for both ends of every co-simulation:
//
//   While more co-simulations run on the machine than a third of the processors (three waiting
//   threads each), every co-simulation keeps its threads on one processor, the one fewest others
//   have, and its waits hand that processor over at every look (wait_policy.h); otherwise its
//   threads run free.
//
// The machine's co-simulations are counted in a table that every Vindar process of the user shares
// (a small file of shared memory, as make's jobserver shares its tokens): each end of a connection
// joins its co-simulation's row there, a row with both ends is a co-simulation, and the first end
// that places a row gives it its processor, which the other end then takes. A process that ends in
// any way leaves its rows: the next look at the table clears what dead processes held. The table's
// change count tells each end cheaply when to look again, so the counting costs a call nothing.
//
// The wait setting `always` (a machine given to one co-simulation) never places; `auto` and
// `never` place as the rule says. Without the table (it cannot be made, or is not this user's
// alone), nothing is placed.

// Which end of the connection joins; sharedThread: Zelmar's thread of a host that serves several
// co-simulations, a row of its own that counts as one, since it works for them all.
enum class coSideE : std::int32_t { simulator = 0, host = 1, sharedThread = 2 };

// The row's key, the same at both ends: a pipe's two processes, or a TCP connection's two
// addresses (IPv4, in network order as a socket gives them). 0 for no row.
std::uint64_t coLocationKey(std::uint32_t simulatorProcess, std::uint32_t hostProcess);
std::uint64_t coLocationKey(std::uint32_t simulatorAddress, std::uint16_t simulatorPort, std::uint32_t hostAddress,
                            std::uint16_t hostPort);

// One end's place in its co-simulation's row, for as long as the connection lives. The thread that
// calls follow is the one placed: the simulator's calling thread, the connection's thread.
class coLocationC {
public:
    explicit coLocationC(std::uint64_t key, coSideE side);
    ~coLocationC();
    coLocationC(const coLocationC&) = delete;
    coLocationC& operator=(const coLocationC&) = delete;

    // Keeps the calling thread where the rule says now: on the row's processor or free. Costs one
    // look at the table's change count when nothing has changed since the last call.
    void follow();
    // The processor the thread was last kept on, -1 while it runs free.
    int processor() const { return placedOn; }

private:
    std::uint64_t key;
    coSideE side;
    bool joined = false;
    std::uint32_t seen = 0;  // the table's change count at the last look
    bool looked = false;
    int placedOn = -1;
};

// For Zelmar's thread, which serves every connection of its process: at the start of each job it
// goes where the process's one host end is kept; with more than one, it is placed by a row of its
// own, on a processor that the co-simulations it serves leave to it.
void followOnSharedThread();

// The table's file: the environment's VINDAR_PLACES when set (tests give each their own), else a
// file of the user's own in /dev/shm.
std::string coLocationTablePath();

// For tests: how many rows with both ends the table holds now (clearing the rows of dead
// processes first); -1 without a table.
int coSimulationsRunning();

}  // namespace vindar
