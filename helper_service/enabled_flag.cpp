/*
 * Stores the switch as one word; extraction with >> drops the line ending, and empty text leaves
 * no word, which reads as on.
 */
#include "helper_service/enabled_flag.h"

#include "helper_service/state_file.h"

#include <sstream>
#include <string>

namespace lanternwick {

bool EnabledFlag::read() const {
  std::istringstream in(readStateFile(file_));
  std::string word;
  in >> word;
  return word != "0";
}

bool EnabledFlag::write(bool on) const {
  return writeStateFileAtomically(file_, on ? "1\r\n" : "0\r\n");
}

}  // namespace lanternwick
