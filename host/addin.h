// One add-in object as the host drives it: created in-process by ProgID and reached only
// through IDispatch by member name, so that any add-in with the _IScrivo members works.
#pragma once

#include <optional>
#include <string>

#include "com/automation.h"
#include "com/ptr.h"

namespace host {

// What one request left in the add-in, read back after GetDataFromInstrument.
struct Outcome {
  bool cancel = true;
  std::string bmpFilePath;
  std::string modifiedMenuName;
  long dataType = 0;
  long actionType = 0;
  // Empty when GetDataFromInstrument reported success; else what it said.
  std::string callError;
};

// DataType of a picture: BMPfilePath names a Windows bitmap.
inline constexpr long kPictureData = 32;

class AddIn {
 public:
  // Creates the object of `progId` (or "{CLSID}"); null with the reason in *error.
  static std::optional<AddIn> Create(const std::string& progId, std::string* error);

  const std::string& ProgId() const { return progId_; }

  // A property read as text (booleans True/False, numbers in decimal). False with the
  // reason when the object has no such member or the read fails.
  bool GetText(const std::string& name, std::string* value, std::string* error) const;
  // A property written from text; the object's own dispatch converts it to the member's
  // type ("True", "7", "Quorell\Orvana").
  bool SetText(const std::string& name, const std::string& value, std::string* error);
  bool SetBool(const std::string& name, bool value, std::string* error);
  // Whether the object has a member of this name.
  bool Has(const std::string& name) const;

  // showDialog (when given), GetDataFromInstrument, then the outcome. A failing call is
  // reported in Outcome::callError, with the members read as the add-in left them.
  Outcome RunRequest(std::optional<bool> showDialog);

 private:
  AddIn(std::string progId, com::ComPtr<IDispatch> object)
      : progId_(std::move(progId)), object_(std::move(object)) {}

  bool Id(const std::string& name, DISPID* id, std::string* error) const;
  HRESULT Invoke(DISPID id, WORD flags, VARIANT* argument, VARIANT* result,
                 std::string* error) const;

  std::string progId_;
  com::ComPtr<IDispatch> object_;
};

// A variant as the host prints it: texts as they are, booleans True/False, numbers in decimal.
std::string VariantText(const VARIANT& v);

}  // namespace host
