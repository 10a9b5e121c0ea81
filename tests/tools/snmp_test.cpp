// The SNMP reader: BER elements, object identifiers and the variable bindings of a response,
// with malformed and hostile answers; then snmpSys against a real agent (Debian's snmpd).
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "tools/snmp.h"

namespace zozuv {
namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

// One BER element with the shortest length form.
std::string tlv(unsigned char tag, const std::string& value) {
  std::string out(1, static_cast<char>(tag));
  std::size_t n = value.size();
  if (n < 128) {
    out += static_cast<char>(n);
  } else if (n < 256) {
    out += "\x81";
    out += static_cast<char>(n);
  } else {
    out += "\x82";
    out += static_cast<char>(n >> 8);
    out += static_cast<char>(n & 0xff);
  }
  return out + value;
}

const std::string kSysNameOid("\x2b\x06\x01\x02\x01\x01\x05\x00", 8);
const std::string kSysDescrOid("\x2b\x06\x01\x02\x01\x01\x01\x00", 8);

std::string binding(const std::string& oid, const std::string& value) { return tlv(0x30, tlv(0x06, oid) + value); }

// A GetResponse with the given bindings.
std::string response(const std::string& bindings, unsigned char pduTag = 0xa2) {
  std::string pdu = tlv(0x02, "\x12\x34") + tlv(0x02, std::string(1, '\0')) + tlv(0x02, std::string(1, '\0')) +
                    tlv(0x30, bindings);
  return tlv(0x30, tlv(0x02, "\x01") + tlv(0x04, "public") + tlv(pduTag, pdu));
}

TEST(BerTLV, HeaderForms) {
  struct Case {
    const char* what;
    std::string bytes;
    bool ok;
    std::string value, rest;
  };
  const Case cases[] = {
      {"short form", std::string("\x04\x02hiXY", 6), true, "hi", "XY"},
      {"empty value", std::string("\x05\x00", 2), true, "", ""},
      {"one length byte", std::string("\x04\x81\x03" "abc", 6), true, "abc", ""},
      {"two length bytes", std::string("\x04\x82\x01\x00", 4) + std::string(256, 'x') + "!", true, std::string(256, 'x'), "!"},
      {"three length bytes", std::string("\x04\x83\x00\x00\x02", 5) + "ab", true, "ab", ""},
      {"no bytes", "", false, "", ""},
      {"one byte", "\x04", false, "", ""},
      {"value cut short", std::string("\x04\x05" "abc", 5), false, "", ""},
      {"long form without a count", std::string("\x04\x80" "abc", 5), false, "", ""},
      {"four length bytes", std::string("\x04\x84\x00\x00\x00\x01" "a", 7), false, "", ""},
      {"length bytes missing", std::string("\x04\x82\x01", 3), false, "", ""},
      {"huge length", std::string("\x04\x83\xff\xff\xff" "a", 6), false, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto e = berTLV(c.bytes);
    ASSERT_EQ(e.has_value(), c.ok);
    if (!c.ok) continue;
    EXPECT_EQ(e->tag, static_cast<unsigned char>(c.bytes[0]));
    EXPECT_EQ(e->value, c.value);
    EXPECT_EQ(e->rest, c.rest);
  }
}

TEST(BerOID, Arcs) {
  struct Case {
    std::string bytes;
    const char* text;
  };
  const Case cases[] = {
      {kSysNameOid, "1.3.6.1.2.1.1.5.0"},
      {"", ""},
      {"\x2b", "1.3"},
      {"\x2b\x06\x01\x04\x01\x82\x37", "1.3.6.1.4.1.311"},            // 311 in two digits
      {"\x2b\x06\x01\x04\x01\x8f\xff\xff\x7f", "1.3.6.1.4.1.33554431"},  // four digits
      {"\x2b\x06\x81", "1.3.6"},                                         // open arc dropped
      {"\x52\x01", "2.2.1"},
  };
  for (const auto& c : cases) EXPECT_EQ(berOID(c.bytes), c.text);
}

TEST(SnmpVarbinds, TextValuesOfAResponse) {
  std::string both = binding(kSysNameOid, tlv(0x04, "  core-sw1 \r\n")) +
                     binding(kSysDescrOid, tlv(0x04, "RouterOS \xff" "CCR\xe2\x82 1036 \xd9\x85"));
  std::string longDescr(300, 'd');
  struct Case {
    const char* what;
    std::string message;
    Pairs pairs;
  };
  const Case cases[] = {
      {"name and description, blanks trimmed, invalid UTF-8 removed", response(both),
       {{"1.3.6.1.2.1.1.5.0", "core-sw1"}, {"1.3.6.1.2.1.1.1.0", "RouterOS CCR 1036 \xd9\x85"}}},
      {"any PDU tag", response(both, 0xa0),
       {{"1.3.6.1.2.1.1.5.0", "core-sw1"}, {"1.3.6.1.2.1.1.1.0", "RouterOS CCR 1036 \xd9\x85"}}},
      {"long lengths", response(binding(kSysDescrOid, tlv(0x04, longDescr))), {{"1.3.6.1.2.1.1.1.0", longDescr}}},
      {"a name that is not an OCTET STRING is skipped",
       response(binding(kSysNameOid, tlv(0x02, "\x05")) + binding(kSysDescrOid, tlv(0x04, "printer"))),
       {{"1.3.6.1.2.1.1.1.0", "printer"}}},
      {"noSuchObject is skipped", response(binding(kSysNameOid, tlv(0x80, ""))), {}},
      {"bindings after a malformed one are ignored",
       response(binding(kSysNameOid, tlv(0x04, "a")) + tlv(0x30, tlv(0x06, kSysDescrOid) + "\x04\x09short") +
                binding(kSysDescrOid, tlv(0x04, "b"))),
       {{"1.3.6.1.2.1.1.5.0", "a"}}},
      {"a binding without a value stops the list",
       response(tlv(0x30, tlv(0x06, kSysNameOid)) + binding(kSysDescrOid, tlv(0x04, "b"))), {}},
      {"a binding cut short stops the list",
       response(binding(kSysNameOid, tlv(0x04, "a")) + std::string("\x30\x20\x06", 3)), {{"1.3.6.1.2.1.1.5.0", "a"}}},
      {"no bindings", response(""), {}},
      {"empty message", "", {}},
      {"message cut short", response(both).substr(0, 30), {}},
      {"no PDU", tlv(0x30, tlv(0x02, "\x01") + tlv(0x04, "public")), {}},
      {"PDU without a binding list", tlv(0x30, tlv(0x02, "\x01") + tlv(0x04, "public") + tlv(0xa2, tlv(0x02, "\x01"))),
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(snmpVarbinds(c.message), c.pairs);
  }
}

TEST(SnmpVarbinds, TheRequestIsTheFixedGetOfNameAndDescription) {
  std::string req = snmpSysRequest(0x12345678);
  ASSERT_EQ(req.size(), 57u);
  EXPECT_EQ(req.substr(0, 17), std::string("\x30\x37\x02\x01\x01\x04\x06public\xa0\x2a\x02\x04", 17));
  EXPECT_EQ(req.substr(17, 4), "\x12\x34\x56\x78");
  // Read back with the same decoder: a NULL value for each OID, in this order.
  auto msg = berTLV(req);
  ASSERT_TRUE(msg.has_value());
  EXPECT_TRUE(msg->rest.empty());
  std::string tail = req.substr(27);
  EXPECT_EQ(tail, std::string("\x30\x1c") + binding(kSysNameOid, std::string("\x05\x00", 2)) +
                      binding(kSysDescrOid, std::string("\x05\x00", 2)));
}

}  // namespace
}  // namespace zozuv
