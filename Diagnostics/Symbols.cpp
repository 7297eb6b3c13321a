/*
 * Names guest addresses by image offset and nearest preceding symbol. LoadedImage::Locate turns an
 * address into an offset, asks its SymbolTable for the neighbour and fills a Location, which
 * Describe puts into words. Add keeps the table sorted by rva, then name, and the binary search in
 * NearestTo relies on that order.
 */
#include "Diagnostics/Symbols.h"

#include <algorithm>
#include <tuple>

#include "Support/HexText.h"

namespace diagnostics {
namespace {

std::string HexOffset(uint32_t value) { return "0x" + support::HexNumber(value); }

}  // namespace

SymbolTable SymbolTable::FromExports(const pe::Image &image) {
  SymbolTable table;
  for (const auto &[name, rva] : image.exports) table.Add(name, rva);
  return table;
}

void SymbolTable::Add(std::string name, uint32_t rva, bool function) {
  const auto key = [](const Symbol &symbol) { return std::tie(symbol.rva, symbol.name); };
  Symbol symbol{std::move(name), rva, function};
  const auto at = std::lower_bound(symbols_.begin(), symbols_.end(), symbol,
                                   [&](const Symbol &a, const Symbol &b) { return key(a) < key(b); });
  // A pair already present only has its function mark raised, never lowered, so the order of
  // adding does not matter.
  if (at != symbols_.end() && key(*at) == key(symbol)) {
    at->function = at->function || function;
    return;
  }
  symbols_.insert(at, std::move(symbol));
}

std::optional<SymbolTable::Nearest> SymbolTable::NearestTo(uint32_t rva) const {
  const auto after = std::upper_bound(symbols_.begin(), symbols_.end(), rva,
                                      [](uint32_t value, const Symbol &symbol) { return value < symbol.rva; });
  // With symbols at 0x100 and 0x200, rva 0x22c yields the second and offset 0x2c; an rva below
  // 0x100 yields nothing. The result points into symbols_, so a later Add can leave it dangling.
  if (after == symbols_.begin()) return std::nullopt;
  // Of several names at one address, the first in name order.
  auto at = std::prev(after);
  while (at != symbols_.begin() && std::prev(at)->rva == at->rva) --at;
  return Nearest{&*at, rva - at->rva};
}

// A linear scan, since the order is by rva; a name held at several addresses gives the lowest.
std::optional<uint32_t> SymbolTable::Find(std::string_view name) const {
  for (const Symbol &symbol : symbols_) {
    if (symbol.name == name) return symbol.rva;
  }
  return std::nullopt;
}

std::string Location::Describe() const {
  const std::string offsetText = "image offset " + HexOffset(offset);
  return symbol.empty() ? offsetText : symbol + " (" + offsetText + ")";
}

LoadedImage::LoadedImage(const pe::Image &image, uint32_t loadBase, SymbolTable symbols)
    : loadBase_(loadBase), size_(image.sizeOfImage), symbols_(std::move(symbols)) {
  for (const pe::Section &section : image.sections) {
    if (section.characteristics & pe::SectionExecutable) {
      code_.emplace_back(section.virtualAddress, section.virtualAddress + section.virtualSize);
    }
  }
}

std::optional<Location> LoadedImage::Locate(uint32_t address) const {
  // The first test keeps the subtraction from wrapping. Comparing the difference with size_, not
  // address with loadBase_ + size_, stays right for an image that ends at 4 GiB, where that sum
  // would wrap to 0.
  if (address < loadBase_ || address - loadBase_ >= size_) return std::nullopt;
  Location location;
  location.offset = address - loadBase_;
  if (const auto nearest = symbols_.NearestTo(location.offset)) {
    location.symbol = nearest->symbol->name;
    if (nearest->offset != 0) location.symbol += "+" + HexOffset(nearest->offset);
  }
  return location;
}

bool LoadedImage::InCode(uint32_t address) const {
  if (address < loadBase_) return false;
  const uint32_t rva = address - loadBase_;
  return std::any_of(code_.begin(), code_.end(),
                     [&](const auto &range) { return rva >= range.first && rva < range.second; });
}

}  // namespace diagnostics
