// Text rules of the standard controls that every backend shares.
#pragma once

#include "vcl/Types.h"

namespace vcl_detail {

/// The caption as shown: "&File" shows "File" (the accelerator mark), "&&"
/// a literal "&".
String WithoutAccelerator(const String& Caption);

/// Throws Exception "List index out of bounds (Index)" unless
/// 0 <= Index < Limit.
void CheckListIndex(int Index, int Limit);

}  // namespace vcl_detail
