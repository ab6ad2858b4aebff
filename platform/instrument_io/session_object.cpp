/*
 * Wraps a SessionCore as a COM object that turns each COM argument into the core's terms, calls
 * the core, and reports failures as an HRESULT with error information under a fixed source name.
 * Create allocates the object, hands it the core, and returns the InstrumentSession interface
 * through QueryInterface using the object's interface table. Every core call that can throw goes
 * through Guarded, so no C++ exception crosses the COM boundary. Argument checks that fail before
 * the core is reached report through Fail directly, with the session's address at the start of the
 * description.
 */
#include "instrument_io/session_object.h"

#include <new>

#include "com/bstr.h"
#include "com/errorinfo.h"
#include "com/out_param.h"
#include "com/ptr.h"
#include "instrument_io/read_formatted.h"
#include "server/object.h"

namespace instrument_io {
namespace {

constexpr std::string_view kSource = "Quorell.InstrumentIO";

// Records the description as the call's error information and returns what SetError gives back, so
// a method can end with return Fail(...).
HRESULT Fail(HRESULT hr, const std::string& description) {
  return com::SetError(hr, std::string_view(description), kSource);
}

// Runs one operation of the core; an IoError becomes the call's error information.
template <class F>
HRESULT Guarded(F&& f) {
  // IoError is caught first so that it keeps its own number. bad_alloc comes before std::exception
  // because it derives from it and would otherwise be reported as E_FAIL.
  try {
    return f();
  } catch (const IoError& e) {
    return Fail(e.number(), e.what());
  } catch (const std::bad_alloc&) {
    return Fail(E_OUTOFMEMORY, "out of memory");
  } catch (const std::exception& e) {
    return Fail(E_FAIL, e.what());
  }
}

}  // namespace

const InterfaceEntry* SessionObject::InterfaceTable() {
  // IDispatch resolves to the same part of the object as InstrumentSession. The null entry ends
  // the table.
  static const InterfaceEntry table[] = {
      {&IID_InstrumentSession, InterfaceOffset<SessionObject, InstrumentSession>()},
      {&IID_IDispatch, InterfaceOffset<SessionObject, InstrumentSession>()},
      {&IID_ISupportErrorInfo, InterfaceOffset<SessionObject, ISupportErrorInfo>()},
      {nullptr, 0}};
  return table;
}

HRESULT SessionObject::Create(std::unique_ptr<SessionCore> core, InstrumentSession** out) {
  // The nothrow form turns an allocation failure into E_OUTOFMEMORY instead of an exception.
  auto* object = new (std::nothrow) com::server::PlainObject<SessionObject, &InstrumentIOModule>();
  if (!object) return E_OUTOFMEMORY;
  object->core_ = std::move(core);
  return object->QueryInterface(IID_InstrumentSession, reinterpret_cast<void**>(out));
}

HRESULT SessionObject::get_SessionAddress(BSTR* address) {
  if (!address) return E_POINTER;
  // The address's bytes as they were given, as every text of the session.
  const std::string& text = core_->Address();
  *address = BytesToBstr(text);
  // An empty address may legitimately give a null BSTR, so a null result counts as out of memory
  // only when the text has bytes.
  return *address || text.empty() ? S_OK : E_OUTOFMEMORY;
}

HRESULT SessionObject::WriteCommand(VARIANT command) {
  const VARIANT* v = &command;
  // A variant passed by reference to another variant is followed one level before its type is
  // checked.
  if (v->vt == (VT_BYREF | VT_VARIANT) && v->pvarVal) v = v->pvarVal;
  com::Variant text;
  // A BSTR is copied as it is; other types are converted to text, so the number 42 is sent as
  // "42". A type that cannot be converted fails with its vt value in the message.
  if (v->vt == VT_BSTR) {
    VariantCopy(text.Get(), v);
  } else if (FAILED(VariantChangeType(text.Get(), v, 0, VT_BSTR))) {
    return Fail(DISP_E_TYPEMISMATCH, core_->Address() +
                                         ": WriteCommand needs a command text, not a variant "
                                         "of type " +
                                         std::to_string(v->vt));
  }
  BSTR b = text->bstrVal;
  std::string bytes;
  // Every character must map to exactly one byte; otherwise nothing is sent.
  if (!BstrToBytes(b, SysStringLen(b), &bytes))
    return Fail(IO_E_ARGUMENT, core_->Address() +
                                   ": the command holds a character that "
                                   "cannot be sent as one byte");
  if (bytes.empty()) return Fail(IO_E_ARGUMENT, core_->Address() + ": the command is empty");
  return Guarded([&] {
    core_->Write(bytes);
    return S_OK;
  });
}

HRESULT SessionObject::ReadFormatted(VARIANT* data, BSTR format) {
  ReadPlan plan;
  std::string why;
  // The plan is checked before anything is read, so bad arguments fail without consuming the
  // instrument's reply.
  if (HRESULT hr = PlanRead(data, format, &plan, &why); FAILED(hr))
    return Fail(hr, core_->Address() + ": " + why);
  return Guarded([&] {
    // A bytes plan reads a block through the sink; every other plan reads one text reply.
    if (plan.kind == ReadPlan::kBytes) {
      ByteArraySink sink;
      core_->ReadBlock(sink);
      sink.Store(plan);
      return S_OK;
    }
    return StoreText(plan, core_->ReadText());
  });
}

HRESULT SessionObject::get_TimeoutMs(LONG* ms) {
  return com::ReturnValue<LONG>(core_->TimeoutMs(), ms);
}

HRESULT SessionObject::put_TimeoutMs(LONG ms) {
  // Goes through Guarded because SetTimeoutMs throws for a negative value.
  return Guarded([&] {
    core_->SetTimeoutMs(ms);
    return S_OK;
  });
}

HRESULT SessionObject::put_TermChar(LONG termChar) {
  return Guarded([&] {
    core_->SetTermChar(termChar);
    return S_OK;
  });
}

HRESULT SessionObject::InterfaceSupportsErrorInfo(REFIID riid) {
  return riid == IID_InstrumentSession ? S_OK : S_FALSE;
}

}  // namespace instrument_io
