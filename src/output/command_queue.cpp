/*
 * Numbers each queued code and writes it to its mailbox, at most one per call. CommandQueuePut
 * both adds and delivers, so waiting codes move on only while it keeps being called, with code 0
 * if there is nothing new. Both queues start from the same base and run independently.
 */
#include "output/command_queue.h"

#include "base/tethra.h"
#include "log/logged_calls.h"
#include "log/log.h"
#include "platform/platform.h"

namespace corv {

namespace {

constexpr uint32_t kFirstBase = 3000;
constexpr uint32_t kBaseSum = 7000;           // base becomes 7000 - base after each send
constexpr uint32_t kReceiverWaitMs = 250;

constexpr CommandQueue Initial(uint16_t mailbox) {
    CommandQueue q{};
    q.mailbox = mailbox;
    q.base = kFirstBase;
    return q;
}

}  // namespace

CommandQueue DuQueue = Initial(0x04F4);
CommandQueue PanelQueue = Initial(0x04F2);
int32_t DuFlash[2] = {0, 0};

// Write index 2 and read index 14 give (2 + 16 - 14) % 16 = 4 waiting.
int CommandQueueWaiting(const CommandQueue& q) {
    return static_cast<int>((q.writeIndex + kCommandQueueSlots - q.readIndex) % kCommandQueueSlots);
}

void CommandQueuePut(CommandQueue& q, uint16_t code) {
    if (code != 0) {
        const uint32_t next = (q.writeIndex + 1) % kCommandQueueSlots;
        if (next == q.readIndex) {
            // Taking it would make the ring read as empty and lose every
            // waiting command; the newest one is the one to give up.
            if (!q.overflowLogged)
                LogLineF("Command queue %04X full: command %d dropped", q.mailbox, static_cast<int>(code));
            q.overflowLogged = true;
        } else {
            q.codes[q.writeIndex] = code;
            q.writeIndex = next;
        }
    }
    if (q.writeIndex == q.readIndex) return;

    uint16_t mailbox = 0;
    ExGenReadStateData(q.mailbox, 2, &mailbox);
    if (mailbox != 0) {
        const uint32_t now = plat::TickCount();
        // The first call that finds the mailbox occupied only starts the clock; a later call sends
        // or overwrites.
        if (q.waitStartTick == 0) {
            q.waitStartTick = now != 0 ? now : 1;  // 0 means not waiting
            return;
        }
        if (now - q.waitStartTick <= kReceiverWaitMs) return;
    }
    // From a fresh queue, code 5 sent twice goes out as 3005, then 4005.
    const uint16_t value = static_cast<uint16_t>(q.codes[q.readIndex] + q.base);
    LoggedStateWrite(q.mailbox, 2, &value);
    q.readIndex = (q.readIndex + 1) % kCommandQueueSlots;
    q.waitStartTick = 0;
    q.base = kBaseSum - q.base;
    // Re-armed only once the ring has drained, so one long backlog logs a single line.
    if (q.writeIndex == q.readIndex) q.overflowLogged = false;
}

void ResetCommandQueues() {
    DuQueue = Initial(0x04F4);
    PanelQueue = Initial(0x04F2);
    DuFlash[0] = DuFlash[1] = 0;
}

}  // namespace corv
