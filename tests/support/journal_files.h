// The journal files (*.jrn) in the current folder, by name.
#pragma once

#include <string>
#include <vector>

std::vector<std::string> journal_files();
