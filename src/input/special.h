// The switch and knob behaviours that need more than a generic write: the
// cowl-flap ratio, the magneto START position, the EICAS ENG/SYS buttons, the
// radio, DME, ADF and transponder knobs, the ADF panel with its timers, the
// altitude preselector and the display-unit and panel buttons that talk to an
// external avionics program. The row executor calls them after its common
// steps; all of it runs on the frame thread.
#pragma once

#include <cstdint>

#include "tables/function_row.h"

namespace corv {

// ---- levers and positions ---------------------------------------------------------
// Steps the cowl-flap ratio at the unit's offset by 0.05 (up for ev != 0).
void StepRatio(FunctionRow* row, uint8_t unit, uint8_t receivedUnit, uint32_t ev);
// The START position of a magneto: may change ev, registers the row for
// repeats while the engine has not started, and says whether the write is
// to be skipped (a repeat while still cranking).
bool MagnetoStart(FunctionRow* row, uint8_t unit, uint8_t receivedUnit, uint8_t value, uint32_t& ev,
                  bool repeat);

// ---- EICAS buttons --------------------------------------------------------------------
// ENG/SYS press while the external panel protocol is active.
void EngSysPress(FunctionRow* row);
// Carries out a single ENG/SYS press once no second press has come within
// the double-click time; each frame, before the input.
void DelayedActionProcessing();

// ---- knobs ----------------------------------------------------------------------------
void FrequencyStep(FunctionRow* row, uint8_t value);
void DmeFrequencyStep(FunctionRow* row, uint8_t value);
void AdfStep(FunctionRow* row, uint8_t value);
void TransponderDigit(FunctionRow* row, uint8_t value);

// ---- ADF panel buttons and the altitude preselector -------------------------------------
void AdfExchange(FunctionRow* row);
void AdfFltEt();
void AdfSetRst(uint8_t value);
// The ALT/VS selector: which target the alerter shows; recorded in the scan
// list as the flag it sets.
void AltPreselect(FunctionRow* row, uint8_t receivedUnit, uint8_t value);

// ---- display units and panel buttons ------------------------------------------------------
void DuCommand(FunctionRow* row, uint8_t unit, uint8_t receivedUnit, uint8_t value);
void PanelCommand(FunctionRow* row, uint8_t receivedUnit, uint8_t value);
void MainDuSelect(FunctionRow* row, uint8_t unit, uint8_t receivedUnit, uint8_t value);
// Performs the display-unit selector's timed writes that are due; each frame.
void MainDuSelectTick();

// The code a display-unit or panel row sends, from its code bits.
uint16_t CommandCode(const FunctionRow* row, uint8_t receivedUnit, uint8_t value);

// Pending ENG/SYS action and click ticks, for the tests and the runner.
struct EngSysState {
    uint32_t engClickTick;       // system tick of the last unpaired ENG press, 0 = none
    uint32_t sysClickTick;
    const FunctionRow* pending;  // the press waiting for its double-click time
    uint32_t pendingTick;
};
extern EngSysState g_engSys;

// Everything back to load-time values (module reload, tests).
void ResetSpecialBehaviours();

}  // namespace corv
