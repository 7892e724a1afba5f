// The two products built from this source: the 64-bit module for the newer
// simulators and the 32-bit module for the older ones. Every difference in
// text, name or behaviour between them lives here, chosen by the single
// compile definition CORVANE_VARIANT32. Binary layout facts that follow the
// real pointer size live in tethra_abi.h instead.
#pragma once

namespace corv::variant {

#if defined(CORVANE_VARIANT32)
inline constexpr bool kIs32 = true;
inline constexpr const char* kModuleName = "Corvane";
inline constexpr const char* kMenuText = "&Corvane";
inline constexpr const char* kProbeModules[3] = {"Tethra4.DLL", "Tethrax.DLL", "Tethra.DLL"};
// The interface module is stdcall here and exports decorated names.
inline constexpr const char* kOpNames[7] = {
    "_ExGenSendEvent@12", "_ExGenReadStateData@12", "_ExGenWriteStateData@12",
    "_ExGenAddMenu@12",   "_MyAllocMem@8",          "_MyFree@4",
    "_GetAddr@8"};
// No out-of-simulator interface module: RegisterDLL is never looked up.
inline constexpr int kRegisterDllProbe = -1;
inline constexpr const char* kIncorrectVersion = "Incorrect version of Tethra/Tethrax for this module!";
// The older simulators expose no ready byte; registration goes straight to
// the host record.
inline constexpr bool kTimerReadsReadyByte = false;
inline constexpr const char* kBannerHead = "********* Corvane, Version 1.49";
inline constexpr const char* kClosingLine = "********* Corvane Log file closed *********\r\n";
inline constexpr const char* kAboutTitle = "Corvane";
// The EICAS flags byte of the external avionics program (bit 0x80: checklist shown).
inline constexpr unsigned kEicasFlagsOffset = 0x736C;
#else
inline constexpr bool kIs32 = false;
inline constexpr const char* kModuleName = "Corvane64";
inline constexpr const char* kMenuText = "&Corvane64";
inline constexpr const char* kProbeModules[3] = {"Tethra5.DLL", "Tethra6.DLL", "Tethra7.EXE"};
inline constexpr const char* kOpNames[7] = {
    "ExGenSendEvent", "ExGenReadStateData", "ExGenWriteStateData", "ExGenAddMenu",
    "MyAllocMem",     "MyFree",             "GetAddr"};
// Only the out-of-simulator interface module (the third probe) registers
// modules through RegisterDLL.
inline constexpr int kRegisterDllProbe = 2;
inline constexpr const char* kIncorrectVersion = "Incorrect version of Tethra for this module!";
inline constexpr bool kTimerReadsReadyByte = true;
inline constexpr const char* kBannerHead = "********* Corvane64, Version 5.143";
inline constexpr const char* kClosingLine = "********* Corvane64 Log file closed *********\r\n";
inline constexpr const char* kAboutTitle = "Corvane64";
inline constexpr unsigned kEicasFlagsOffset = 0x867F;
#endif

inline constexpr const char* kRegisterDllName = "RegisterDLL";
inline constexpr const char* kBannerCredit = "Halvex hardware driver by the Corvane developers";
inline constexpr const char* kConsoleTitle = "Corvane Console Log";

}  // namespace corv::variant
