#pragma once
// The MAC vendor table: the leading bits of a MAC address (the OUI) -> the company that owns
// them, for the IP scan's vendor column and device classification. One process-wide table,
// filled once at start by loadVendors from the data folder's oui.txt, the system's IEEE list or
// a download, and replaced whole by every successful parse. Until then, and for prefixes that no
// loaded list names, a small built-in table answers for the virtual-machine and VoIP makers.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <istream>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "net/http_client.h"

namespace zozuv {

// A prefix longer than 24 bits (the IEEE's MA-M and MA-S blocks).
struct ouiLong {
  int bits = 0;               // 25 to 47
  std::uint64_t prefix = 0;   // the 48-bit address whose first `bits` bits are the prefix
  std::string vendor;
};

// "00:1B:63:84:45:E6", "00-1b-63-84-45-e6", "001b.6384.45e6" or "001B638445E6" (blanks around
// it allowed) as a 48-bit number, first octet most significant; none for anything else.
std::optional<std::uint64_t> parseMAC(std::string_view text);

class OuiDB {
 public:
  // A list with fewer 24-bit prefixes than this is not a vendor list and is rejected whole.
  static constexpr std::size_t kMinPrefixes = 1000;

  // Reads a list in the IEEE text form ("00-1B-63   (hex)\t\tApple, Inc.") or the Wireshark
  // manuf form ("00:1B:C5:00:00:00/36\tShort\tLong name"), the two freely mixed. Returns the
  // number of 24-bit prefixes now in the table, or 0 when the list was rejected and the table
  // left as it was. Parsing runs without the lock; only the swap takes it.
  std::size_t parse(std::istream& in);
  std::size_t parse(std::string_view text);

  // The vendor of a MAC in any form parseMAC reads: the longest matching long prefix, else the
  // 24-bit one, else the built-in table; empty when none knows it or the MAC does not parse.
  std::string lookup(std::string_view mac) const;

  // The number of 24-bit prefixes loaded (0 until a list is).
  std::int64_t count() const;

 private:
  mutable std::shared_mutex mu_;
  std::unordered_map<std::uint32_t, std::string> map_;
  std::vector<ouiLong> long_;
};

// The process-wide table. Its first use also makes it the source of the "vendors" figure in
// the read-out of IP scan jobs.
OuiDB& ouiDB();

// Where the loader looks, and how a download is bounded.
struct VendorLoadOptions {
  std::string dataDir;  // holds the cached list oui.txt
  // The list that the system's package manager keeps fresh (Debian's ieee-data); empty: none.
  std::string systemList = "/usr/share/ieee-data/oui.txt";
  std::vector<std::string> downloads;  // URLs tried in order, after the system's list
  std::chrono::seconds maxAge{90 * 86400};  // a cached list older than this is refreshed
  std::size_t maxBytes = 40u << 20;         // of a download, on the wire and after gzip decoding
  HttpOptions http;  // the client's time-outs; loadVendors sets the body cap and gzip wish
};

// The public lists: Wireshark's manuf, then the IEEE registration authority's oui.txt.
std::vector<std::string> publicVendorLists();

// The downloads that the environment variable ZOZUV_VENDOR_URL asks for: unset (null) the
// public lists; empty, never download; otherwise the mirror's copy at its base address with
// "/oui.txt" added.
std::vector<std::string> vendorDownloadsFor(const char* env);

// Options for the data folder with the downloads of ZOZUV_VENDOR_URL, a 180 s overall limit.
VendorLoadOptions vendorLoadOptions(const std::string& dataDir);

// Fills the table once: from dataDir/oui.txt when it loads and is younger than maxAge; else from
// the system's list when it loads and is newer than the cached one; else from the first download
// that gives a vendor list, which then replaces oui.txt. Whatever fails is passed over (downloads
// with an "oui download:" log line); the table then keeps what the cached list gave.
void loadVendors(const VendorLoadOptions& options, OuiDB& db = ouiDB());

}  // namespace zozuv
