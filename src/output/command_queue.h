// Command mailboxes of an external avionics program: a small ring of command
// codes per mailbox, handed over one at a time as the receiver empties the
// mailbox.
#pragma once

#include <cstdint>

namespace corv {

constexpr int kCommandQueueSlots = 16;  // one slot stays free: at most 15 wait

struct CommandQueue {
    uint16_t mailbox;                     // state offset, 2 bytes
    uint16_t codes[kCommandQueueSlots];
    uint32_t writeIndex;
    uint32_t readIndex;
    // Alternates 3000 / 4000 so that the same command twice in a row reaches
    // the receiver as two different numbers.
    uint32_t base;
    uint32_t waitStartTick;               // 0: not waiting for the receiver
    bool overflowLogged;                  // a full ring has been reported once
};

extern CommandQueue DuQueue;     // display units, mailbox 0x04F4
extern CommandQueue PanelQueue;  // panel buttons, mailbox 0x04F2

// Queues code (0 only pumps) and hands the oldest waiting code to the
// mailbox once the receiver has taken the previous one, or after 250 ms.
// A code arriving at a full ring is refused: the waiting ones are kept.
void CommandQueuePut(CommandQueue& queue, uint16_t code);
// CommandQueuePut(queue, 0), which has nothing to hand over while the ring
// is empty: looked at inline, since every pass pumps both mailboxes.
inline void CommandQueueService(CommandQueue& queue) {
    if (queue.writeIndex != queue.readIndex) CommandQueuePut(queue, 0);
}

// Codes waiting in the ring.
int CommandQueueWaiting(const CommandQueue& queue);

// Per display unit (0, and any other unit): 0 idle, 1 flashing, negative:
// the flash-off repeats still to send. The output refresh repeats them.
extern int32_t DuFlash[2];

void ResetCommandQueues();

}  // namespace corv
