// The simulated machine's WMI, loaded from the profile's wmi folder.
#pragma once

#include <memory>
#include <string>

#include "platform/result.h"
#include "platform/sim/sim_wmi_service.h"
#include "platform/wait_limits.h"
#include "platform/wmi_port.h"

namespace quilmor::sim {

// Reads every <profile_root>/wmi/<namespace folders>/<Class>.json at load
// time. The folders below wmi/ are the namespaces ("ROOT\CIMV2" is
// wmi/ROOT/CIMV2, and wmi/ROOT alone is "ROOT"); namespace and class names
// match without regard to ASCII letter case, and a namespace may be given
// with \ or / between its parts. No wmi folder is a machine whose WMI
// service does not answer: every connect() is absent, as it is for a
// namespace without a folder. A class without a file fails its queries as
// an invalid class (kNotFound); a malformed query fails as kInvalid.
//
// A class file holds what `Get-WmiObject -Class X | Select-Object * |
// ConvertTo-Json` writes: a JSON array of instances, one object for a
// single instance, or nothing at all (no instances, as that command writes
// for a class without any). It may be UTF-8, with or without a byte-order
// mark, or UTF-16LE with one (Windows PowerShell's redirection). Each
// member of an instance is a property, named as the class spells it.
//
// Plain JSON values become the property as WMI would type it:
//   text                    string,  VT_BSTR
//   integer from 0 up       uint64,  VT_UI8
//   negative integer        sint64,  VT_I8
//   other number            real64,  VT_R8 (integers beyond 64 bits too)
//   true / false            boolean, VT_BOOL 0xFFFF / 0
//   null                    string,  VT_NULL
//   array                   <element type>[], VT_ARRAY: texts are string[],
//                           booleans boolean[], integers from 0 up
//                           uint64[], integers with a negative one sint64[],
//                           numbers with a fraction (or too large for the
//                           integer type) real64[]; null elements are
//                           VT_NULL and do not decide the type; an empty or
//                           all-null array is string[]; any other array
//                           (objects, nested arrays, mixed kinds) is object[]
//                           of VT_UNKNOWN elements
//   object                  object,  VT_UNKNOWN (an embedded object, such
//                           as the Scope, Path and Properties members that
//                           PowerShell adds), unless it is the typed form
//
// An object with a "cimtype" member is the typed form: it states how COM
// delivers a property, and reaches the agent as it stands, so the agent's
// conversion rules apply as they do on Windows:
//   {"cimtype": "uint64", "variant": "bstr", "value": "8589934592"}
// - "cimtype" (required): sint8, uint8, sint16, uint16, sint32, uint32,
//   sint64, uint64, real32, real64, string, boolean, datetime, reference,
//   char16 or object; "[]" after the name ("uint16[]") marks an array.
// - "variant" (required): empty, null, bstr, i1, i2, i4, i8, ui1, ui2, ui4,
//   ui8, r4, r8, bool, array, unknown, dispatch, cy, error or variant. The
//   two need not agree; the pairing is what the test is about.
// - "value": a text for bstr; an integer within the variant's range for
//   i1..ui8, cy and error; a number, or "NaN", "Infinity" or "-Infinity",
//   for r4 and r8 (r4 is rounded to single precision); true or false for
//   bool; an array for array; left out or null for the others.
// - "bool_bits": instead of "value" for bool, the raw VARIANT_BOOL
//   pattern (0 .. 65535).
// - "element_variant": for array, the variant of every plain element of
//   "value". An element may instead be an object of its own with
//   "variant", "value", "bool_bits" (and "element_variant").
// Any other member in a typed form is an error, so a misspelt name shows.
//
// SELECT * gives every member of an instance except those PowerShell's
// object wrappers add to a capture (PSComputerName, Scope, Path, Options,
// ClassPath, Properties, SystemProperties, Qualifiers, Site, Container,
// CimClass, CimInstanceProperties, CimSystemProperties); a property named
// in the SELECT list is given whatever it is. A selected property that an
// instance does not have is missing from its row. Rows keep the order of
// the instances in the file and the properties the order of the members.
//
// A file <Class>.stall next to the class files (its content is ignored)
// marks a class whose provider never delivers a row: every query of it
// waits the WMI row limit and then fails, as a query whose row wait ran
// out does on Windows. The class needs no .json file.
//
// A malformed file is a kInvalid error "<file>: line N: ...".
Result<SimNamespaces> load_sim_wmi_classes(const std::string& profile_root);

// The service over the loaded classes; `limits` gives the row limit and
// must outlive it.
Result<std::unique_ptr<Wmi>> load_sim_wmi(const std::string& profile_root,
                                          const WaitLimitSource& limits);

}  // namespace quilmor::sim
