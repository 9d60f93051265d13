#pragma once
// The texts of a web upload that need no platform: the parts of a web
// address, the form body with its boundary, and the error texts of
// WinInet's codes.
#include <cstdint>
#include <string>

#include "core/StringList.h"

namespace RevavaRez {

// The parts of "scheme://user:password@host/path:port": the port counts
// only at the very end, and a prefix only where the text before its
// delimiter is a plain name (letters, digits, "-" and "."), so that a ":"
// or "@" further on stays in the path. Parts not found are empty, the port
// 0. False, with every part empty, when the port text is no 32-bit number.
bool ParseWebAddress(const std::string& Address, std::string& Scheme, std::string& User, int32_t& Port,
                     std::string& Path, std::string& Host, std::string& Password);

// Twenty-seven "-" and the three values below 0xFFFF as four upper-case
// hexadecimal digits each.
std::string FormBoundary(uint16_t First, uint16_t Second, uint16_t Third);

// A "multipart/form-data" body: the fields (as many as both lists have),
// then each path that names a readable file as "rr_upload_file_N", N its
// place in Paths, under its display name (its own file name when
// DisplayNames has none for it), then the closing boundary.
std::string BuildFormBody(const TStringList& FieldValues, const TStringList& FieldNames,
                          const TStringList& DisplayNames, const TStringList& Paths,
                          const std::string& Boundary);

// The text of WinInet's error code from the library's table; empty for a
// code without a row.
std::string WinInetTableText(int32_t Code);

}  // namespace RevavaRez
