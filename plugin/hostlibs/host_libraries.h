// The host's libraries as the plug-in uses them, and the few helpers the plug-in builds on
// them. Storage of the plug-in's strings, arrays and lists lives in quorvcore's small-block
// allocator, as the host expects of code running inside it.
#pragma once

#include <Lumaq/Lumaq.h>
#include <VeskFoundation/VeskFoundation.h>
#include <quorvcore/quorvcore.h>

#include <list>
#include <string>
#include <vector>

namespace sondrel {

template <class T> using HostVector = std::vector<T, quorvcore::utility::StdAllocator<T>>;
template <class T> using HostList = std::list<T, quorvcore::utility::StdAllocator<T>>;
using HostString = quorvcore::UTF16String;

// The localized text for a whole key ("path=English text"), as 8-bit text.
std::string LocalizedText(const char* key);

// Copies `text` into a field of `capacity` bytes, cut so that its zero byte fits.
void CopyTextToField(const std::string& text, unsigned char* field, size_t capacity);

} // namespace sondrel
