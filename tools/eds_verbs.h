#pragma once

#include <CLI/CLI.hpp>
#include <optional>
#include <ostream>
#include <string>

namespace vornctl {

/// `vornctl eds check FILE` and `vornctl eds show FILE [NAME|INDEX]`: what the master makes of an
/// EDS or DCF file, without a bus.
class EdsVerbs {
 public:
  /// Adds the `eds` verb with its two sub-verbs to the command line.
  explicit EdsVerbs(CLI::App& app);

  /// After parsing: the exit status when an eds verb was given (0, or 1 for an unusable file or
  /// an object the file lacks), nothing otherwise. Errors go to `err` as one line each.
  std::optional<int> run(std::ostream& out, std::ostream& err) const;

 private:
  CLI::App* eds_;
  CLI::App* check_;
  CLI::App* show_;
  std::string file_;
  std::string object_;
  int node_ = 0;
};

/// Prints the file's warnings, one a line, and a summary; throws DictionaryError when the file is
/// unusable.
void edsCheck(const std::string& file, int node, std::ostream& out);
/// Lists the objects (index, sub-index, name, type, access, default), all or those of one name
/// or index; throws DictionaryError for a name or index the file lacks.
void edsShow(const std::string& file, int node, const std::string& object, std::ostream& out);

}  // namespace vornctl
