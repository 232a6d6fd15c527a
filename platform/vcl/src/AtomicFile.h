// Reading a whole file, and replacing one so that it is never left half
// written.
#pragma once

#include "vcl/SysUtils.h"

#ifdef _WIN32
#include <string>
#endif

namespace vcl_detail {

#ifdef _WIN32
/// A UTF-8 file name as Windows takes it (UTF-16); empty when the name is
/// not valid UTF-8.
std::wstring WideFileName(const String& FileName);
/// A UTF-16 file name from Windows in UTF-8.
String Utf8FileName(const std::wstring& FileName);
#endif

/// Reads FileName into Text. False when it does not exist (also when a
/// folder on the way is missing); throws EFOpenError "Cannot open file
/// <full path>" when it exists but cannot be read.
bool ReadWholeFile(const String& FileName, String& Text);

/// Replaces FileName's content with Text through a temporary file in the
/// same folder, flushed and renamed over the old file. Throws EFCreateError
/// "Cannot create file <full path>" on any failure (also for a file without
/// write permission bits, even for root), after removing the temporary file.
/// On Windows a read-only file is refused the same way, and the rename is
/// MoveFileExW's (replacing, written through); a symbolic link there is
/// replaced, not followed.
void ReplaceFile(const String& FileName, const String& Text);

}  // namespace vcl_detail
