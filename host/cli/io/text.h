// Text helpers the commands share: XML character data, and the parts of a path.
#pragma once

#include <string>

namespace cli {

// `text` as XML character data and attribute values: & < > " ' as entities, and the control
// characters that XML 1.0 cannot hold at all (all below 0x20 but tab, line feed and carriage
// return) as spaces.
std::string XmlEscaped(const std::string& text);

// The folder part of `path`, with its last separator ("" without one); on Windows both
// separators count.
std::string FolderOf(const std::string& path);
// The last component of `path`.
std::string FileNameOf(const std::string& path);
// `name` inside `folder`, with one separator between them.
std::string InFolder(const std::string& folder, const std::string& name);

} // namespace cli
