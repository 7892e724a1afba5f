// Fuzz target: the driver log as corvane-sim --replay reads it. A pilot's log
// may be cut, edited, converted or mangled in a mail; whatever the bytes,
// the reader skips what it cannot read and counts it, and what it hands the
// replay is sound: every dump's bytes as its header counted them, devices
// numbered, calls with their texts.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "logread.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const runner::DriverLog log = runner::ReadDriverLog(text, true);
    size_t lines = 0;
    for (size_t i = 0; i < size; ++i) lines += data[i] == '\n';
    if (size > 0 && data[size - 1] != '\n') ++lines;
    if (log.lines != lines) __builtin_trap();
    // A line is read once; a dump cut short counts once more.
    if (log.wellFormed > log.lines || log.malformed > 2 * log.lines) __builtin_trap();
    if (log.text.size() > log.lines) __builtin_trap();
    size_t messages = 0;
    for (const runner::LogEvent& e : log.events) {
        if (e.device <= 0 || e.line == 0 || e.line > log.lines) __builtin_trap();
        if (e.kind == runner::LogEvent::Message) {
            ++messages;
            if (e.bytes.empty() || e.bytes.size() > 4096) __builtin_trap();
        }
    }
    if (messages != runner::MessageCount(log) || messages > log.rawDumps + log.rxDumps) __builtin_trap();
    for (const runner::LoggedCall& c : log.calls) {
        if (c.text.empty() || c.line == 0 || c.line > log.lines) __builtin_trap();
        if (!runner::SameCall(c, c)) __builtin_trap();
    }
    (void)runner::LooksLikeDriverLog(log);
    return 0;
}
