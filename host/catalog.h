// Finding the add-ins registered for this user.
//
// The rule: an add-in is any registered class (HKEY_CLASSES_ROOT\CLSID\{clsid}) with an
// in-process server, a ProgID and a type library (its TypeLib value, at the class's
// Version or else the highest registered version) in which the class's default interface
// has the members the host drives: MenuName, GetDataFromInstrument, showDialog, cancel,
// BMPfilePath, ModifiedMenuName and DataType. That is what any add-in's own self-
// registration writes, so `regsvr libAddin.so` is the only step; nothing names add-ins
// in a list of their own, and nothing in the host knows a particular add-in.
#pragma once

#include <string>
#include <vector>

namespace host {

struct AddInClass {
  std::string clsid;   // "{...}"
  std::string progId;  // the version-independent ProgID when there is one
  std::string server;  // the registered library
};

struct Catalog {
  std::vector<AddInClass> addIns;  // in ProgID order
  // Classes that may be add-ins but could not be examined (their type library does not
  // load), each "ProgID: reason", for a user who misses one.
  std::vector<std::string> skipped;
  std::string error;  // the registry itself could not be read
};

Catalog FindAddIns();

// The members a default interface must have for its class to be an add-in.
const std::vector<std::string>& AddInMembers();

}  // namespace host
