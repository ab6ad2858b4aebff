// The host's test add-in: an in-process server whose request shows a small modal window
// through the dialog toolkit (when showDialog is set) and writes a known bitmap.
#include <unistd.h>

#include <cstdlib>
#include <new>
#include <string>

#include "HostProbe.h"
#include "com/activation.h"
#include "com/errorinfo.h"
#include "com/module.h"
#include "com/ptr.h"
#include "com/strings.h"
#include "probe_picture.h"
#include "server/class_factory.h"
#include "server/dispatch.h"
#include "server/object.h"
#include "ui/ui.h"

// Module state that the type-info holders, the class table's factories and the exported entry
// points all share; ProcessAttach starts it with the class table, ProcessDetach stops it, and
// DllCanUnloadNow reads its lock count.
ModuleState ProbeModule;

namespace {

// Being constinit, both holders are set before any constructor function such as ProcessAttach
// runs; Probe's dispatch reads _IScrivo's type information through this one and Other's through
// the next.
constinit com::server::TypeInfoHolder<& ProbeModule> ProbeTypeInfo =
    com::server::TypeInfoHolder<&ProbeModule>::FromModuleResource(&IID__IScrivo);
constinit com::server::TypeInfoHolder<& ProbeModule> OtherTypeInfo =
    com::server::TypeInfoHolder<&ProbeModule>::FromModuleResource(&IID_IOther);

// A null out pointer gives E_POINTER; otherwise the BSTR is detached from its wrapper, so the
// caller owns it and must free it.
HRESULT Text(const std::string& text, BSTR* out) {
  if (!out) return E_POINTER;
  *out = com::BStr(text).Detach();
  return S_OK;
}

// cancelled starts true, so only the OK button's handler clears it; GetDataFromInstrument reads it
// after ShowModal returns.
class ProbeForm : public ui::Form {
 public:
  ProbeForm() : ui::Form("frmProbe", "Probe", 4200, 1500) {}
  bool cancelled = true;

 protected:
  void CreateControls() override {
    AddLabel(nullptr, "lblText", {240, 240, 3720, 375}, "Take the probe's picture?");
    // Each button sets cancelled before hiding the form; cmdOK is the name that host_pictures
    // clicks.
    AddButton(nullptr, "cmdOK", {1200, 840, 1335, 435}, "OK", ui::Role::Default, [this] {
      cancelled = false;
      Hide();
    });
    AddButton(nullptr, "cmdCancel", {2640, 840, 1335, 435}, "Cancel", ui::Role::Cancel, [this] {
      cancelled = true;
      Hide();
    });
  }
};

// The host sets the properties and then calls GetDataFromInstrument; mode_ picks a test case: 1
// fails with an error, 2 reports a path whose file was deleted, 3 reports DataType 7 instead of
// 32, and any other value captures normally.
class Probe : public com::DispatchImpl<_IScrivo, &ProbeTypeInfo> {
 public:
  // The table ends at the null entry; QueryInterface can reach only _IScrivo and IDispatch.
  static const InterfaceEntry* InterfaceTable() {
    static const InterfaceEntry table[] = {
        {&IID__IScrivo, InterfaceOffset<Probe, _IScrivo>()},
        {&IID_IDispatch, InterfaceOffset<Probe, IDispatch>()},
        {nullptr, 0},
    };
    return table;
  }
  static HRESULT UpdateRegistry(BOOL doRegister) {
    // Registers or unregisters from the module's registry script resource 101.
    return ModuleUpdateRegistryFromResource(&ProbeModule, 101, doRegister, nullptr);
  }

  HRESULT STDMETHODCALLTYPE get_MenuName(BSTR* v) override { return Text("Probe Instrument", v); }
  HRESULT STDMETHODCALLTYPE get_SupportedInstruments(BSTR* v) override { return Text("P1 P2", v); }
  HRESULT STDMETHODCALLTYPE get_Version(BSTR* v) override { return Text("2.5", v); }
  HRESULT STDMETHODCALLTYPE put_showDialog(VARIANT_BOOL v) override {
    showDialog_ = v;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_showDialog(VARIANT_BOOL* v) override {
    *v = showDialog_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_RegistryKey(BSTR v) override {
    // A null BSTR reads as empty, because SysStringLen of null is 0; the UTF-16 text is kept as
    // UTF-8.
    registryKey_ = com::Utf16ToUtf8(std::u16string_view(v ? v : u"", SysStringLen(v)));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_ActionType(LONG v) override {
    actionType_ = v;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_ActionType(LONG* v) override {
    *v = actionType_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_DataType(LONG* v) override {
    *v = dataType_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_cancel(VARIANT_BOOL* v) override {
    *v = cancel_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_BMPfilePath(BSTR* v) override { return Text(path_, v); }
  // The RegistryKey the host set shows here, so that tests can see it arrived.
  HRESULT STDMETHODCALLTYPE get_ModifiedMenuName(BSTR* v) override {
    // With no key the name is "Probe P1"; a key "P2" gives "Probe P2".
    return Text(registryKey_.empty() ? "Probe P1" : "Probe " + registryKey_, v);
  }
  HRESULT STDMETHODCALLTYPE put_Mode(LONG v) override {
    mode_ = v;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Mode(LONG* v) override {
    *v = mode_;
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE GetDataFromInstrument() override {
    // cancel_ is set first, so the failing mode, a refused file and a cancelled dialog all leave
    // cancel reading True; only a complete write sets it False.
    cancel_ = VARIANT_TRUE;
    if (mode_ == 1) return com::SetError(E_FAIL, "the probe was told to fail");
    if (showDialog_) {
      ProbeForm form;
      form.ShowModal();
      bool cancelled = form.cancelled;
      form.Close();
      if (cancelled) return S_OK;
    }
    const char* tmp = std::getenv("TMPDIR");
    // An unset or empty TMPDIR falls back to /tmp; mkstemp replaces the XXXXXX and creates the
    // file.
    std::string name = std::string(tmp && *tmp ? tmp : "/tmp") + "/probeXXXXXX";
    int fd = mkstemp(name.data());
    if (fd < 0) return com::SetError(E_FAIL, "the probe cannot make its file");
    auto bytes = probe::Bitmap();
    // A short write counts as a failure as well as an error does.
    bool written = write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    close(fd);
    if (!written) return com::SetError(E_FAIL, "the probe cannot write its file");
    path_ = name;
    if (mode_ == 2) {
      // The written file is removed and a path that does not exist is reported, so the host meets
      // a missing file.
      unlink(name.c_str());
      path_ = name + ".gone";
    }
    dataType_ = mode_ == 3 ? 7 : 32;
    cancel_ = VARIANT_FALSE;
    return S_OK;
  }

 private:
  VARIANT_BOOL showDialog_ = VARIANT_FALSE;
  VARIANT_BOOL cancel_ = VARIANT_FALSE;
  std::string registryKey_, path_;
  LONG actionType_ = 1, dataType_ = 32, mode_ = 0;
};

class Other : public com::DispatchImpl<IOther, &OtherTypeInfo> {
 public:
  static const InterfaceEntry* InterfaceTable() {
    static const InterfaceEntry table[] = {
        {&IID_IOther, InterfaceOffset<Other, IOther>()},
        {&IID_IDispatch, InterfaceOffset<Other, IDispatch>()},
        {nullptr, 0},
    };
    return table;
  }
  HRESULT STDMETHODCALLTYPE get_MenuName(BSTR* v) override { return Text("Not an add-in", v); }
};

// Null-terminated; Other has no registry updater, so registering the module writes nothing for it.
ClassTableEntry classes[] = {
    {&CLSID_Probe, &Probe::UpdateRegistry, &com::server::ClassFactory<&ProbeModule>::Create,
     &com::server::CreateObject<Probe, &ProbeModule>, nullptr, nullptr},
    {&CLSID_Other, nullptr, &com::server::ClassFactory<&ProbeModule>::Create,
     &com::server::CreateObject<Other, &ProbeModule>, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
};

__attribute__((constructor)) void ProcessAttach() {
  // The module handle comes from the address of this function, so it names the library that holds
  // it.
  ModuleStart(&ProbeModule, classes,
              com::ModuleFromAddress(reinterpret_cast<const void*>(&ProcessAttach)));
}

__attribute__((destructor)) void ProcessDetach() { ModuleStop(&ProbeModule); }

}  // namespace

// S_FALSE keeps the library loaded while any lock or object holds the module.
STDAPI DllCanUnloadNow() { return ProbeModule.lockCount.load() == 0 ? S_OK : S_FALSE; }

STDAPI DllGetClassObject(REFCLSID clsid, REFIID riid, void** ppv) {
  return ModuleGetClassObject(&ProbeModule, clsid, riid, ppv);
}

STDAPI DllRegisterServer() { return ModuleRegisterServer(&ProbeModule, TRUE, nullptr); }

STDAPI DllUnregisterServer() { return ModuleUnregisterServer(&ProbeModule, TRUE, nullptr); }
