// The identity check and the process-wide instrument session it opens.
#pragma once

#include <string>

#include "InstrumentIO.h"
#include "com/ptr.h"

// "*idn?" answers: manufacturer, model, serial number, firmware revision (and one spare).
constexpr int kIdentityFields = 5;

// The one session of the component, opened only by CheckInstrumentIdentity, and the
// InstrumentIO object that opened it.
extern com::ComPtr<InstrumentSession> SharedSession;
extern com::ComPtr<IInstrumentIO> SharedIoFactory;

// Checks the instrument at `Address`; never shows a message.
// - True when it answers "*idn?" within 500 ms with a reply holding "761" (anywhere, any
//   case); `ModelNumber` is then the reply's model field (empty when a second query brings
//   no reply).
// - Reuses SharedSession when it is open on exactly `Address` (case-sensitive), else opens a
//   new one through a new InstrumentIO.
// - A wrong model drops SharedSession and SharedIoFactory; a silent instrument keeps them.
// - With `WantErrorText` true and `errorText` given, `errorText` says why the check failed
//   ("No connection", "ERR_NoConnection", " ERR_IncorrectModel"), or is empty when it passed.
bool CheckInstrumentIdentity(const std::string& Address, VARIANT_BOOL WantErrorText,
                             std::string& ModelNumber, std::string* errorText = nullptr);
