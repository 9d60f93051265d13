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

// A field or file name as a form part's quoted parameter: a double quote
// and every control character as "%" and two upper-case hexadecimal
// digits, as browsers write them, so that no name ends its quotes or its
// header line.
std::string FormNameText(const std::string& Name);

// Why a value cannot go into its request or command line: What (as "The
// path") followed by what it holds; empty when it can. A control character
// would start a line of its own; in an HTTP request line a space, with
// NoSpace, would end the path. The value itself is not repeated: it may be
// a password.
std::string LineFieldRefusal(const char* What, const std::string& Value, bool NoSpace = false);

// Whether an answer's header, as the status line and its field lines each
// ended by CR LF, holds at least one whole field ("Name: value"): what
// arrived of a header cut off right after its status line does not.
bool HeaderHasField(const std::string& RawHeader);

// The text of WinInet's error code from the library's table; empty for a
// code without a row.
std::string WinInetTableText(int32_t Code);

}  // namespace RevavaRez
