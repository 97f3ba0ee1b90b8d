/*
 * Points the bus log and fault variables at values for one scope, and turns the tab-separated log
 * text back into BusTransfer records. Each line is split and checked field by field; a rejected
 * line adds a non-fatal test failure and reading goes on, so the good lines still come back.
 * BusLog and BusFault save and restore the same fault variables, so a BusFault made during a
 * BusLog's life must end first.
 */
#include "bus_log.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

namespace {

constexpr const char* kLogVariable = "I2C_EMU_LOG";
constexpr const char* kFaultVariable = "I2C_EMU_FAULT";
constexpr const char* kFaultAtVariable = "I2C_EMU_FAULT_AT";

bool IsLowerHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

unsigned HexValue(char c) { return c <= '9' ? unsigned(c - '0') : unsigned(c - 'a' + 10); }

std::vector<std::string> SplitTabs(const std::string& line) {
    std::vector<std::string> fields;
    std::string::size_type start = 0;
    for (;;) {
        auto tab = line.find('\t', start);
        // At the last field tab is npos, and substr cuts the oversized count to the end of the
        // line. An empty line therefore gives one empty field.
        fields.push_back(line.substr(start, tab - start));
        if (tab == std::string::npos) {
            return fields;
        }
        start = tab + 1;
    }
}

bool ParseBytes(const std::string& text, std::vector<unsigned char>& bytes) {
    // Each byte takes three characters, two digits and a separator: "0a ff" is read at 0 and 3.
    // Empty text passes with no bytes.
    for (std::string::size_type i = 0; i < text.size(); i += 3) {
        if (i + 2 > text.size() || !IsLowerHex(text[i]) || !IsLowerHex(text[i + 1])) {
            return false;
        }
        if (i + 2 < text.size() && text[i + 2] != ' ') {
            return false;
        }
        // Without this check "0a " would pass, as the next step to 3 ends the loop.
        if (i + 2 == text.size() - 1) {
            return false;  // a trailing space
        }
        bytes.push_back(static_cast<unsigned char>(HexValue(text[i]) * 16 + HexValue(text[i + 1])));
    }
    return true;
}

// seq, 0x<address>, write|read, bytes, result, decoded.
bool ParseLine(const std::string& line, BusTransfer& transfer) {
    const auto fields = SplitTabs(line);
    if (fields.size() != 6) {
        return false;
    }
    const std::string& seq = fields[0];
    // Digits are checked first because stoul would also accept leading spaces, a sign or trailing
    // text.
    if (seq.empty() || seq.find_first_not_of("0123456789") != std::string::npos) {
        return false;
    }
    transfer.seq = std::stoul(seq);
    const std::string& address = fields[1];
    if (address.size() != 4 || address.compare(0, 2, "0x") != 0 || !IsLowerHex(address[2]) ||
        !IsLowerHex(address[3])) {
        return false;
    }
    transfer.address = HexValue(address[2]) * 16 + HexValue(address[3]);
    transfer.direction = fields[2];
    if (transfer.direction != "write" && transfer.direction != "read") {
        return false;
    }
    if (!ParseBytes(fields[3], transfer.bytes)) {
        return false;
    }
    transfer.result = fields[4];
    transfer.decoded = fields[5];
    return !transfer.result.empty() && !transfer.decoded.empty();
}

}  // namespace

std::string Hex(const std::vector<unsigned char>& bytes) {
    std::string text;
    char pair[4];
    for (unsigned char b : bytes) {
        std::snprintf(pair, sizeof pair, "%02x", b);
        if (!text.empty()) {
            text += ' ';
        }
        text += pair;
    }
    return text;
}

std::ostream& operator<<(std::ostream& out, const BusTransfer& t) {
    char address[8];
    std::snprintf(address, sizeof address, "0x%02x", t.address);
    return out << t.seq << ' ' << address << ' ' << t.direction << " [" << Hex(t.bytes) << "] "
               << t.result << " (" << t.decoded << ')';
}

// Members initialise in declaration order: the directory, the path in it, then the variables that
// use the path. Destruction runs backwards, so the environment is restored before the directory
// member is destroyed.
BusLog::BusLog()
    : path_(directory_.File("bus.log")),
      variables_({{kLogVariable, path_},
                  {kFaultVariable, std::nullopt},
                  {kFaultAtVariable, std::nullopt}}) {
    Clear();
    EXPECT_FALSE(directory_.Path().empty()) << "Could not make a directory for the bus log";
}

// Opening with trunc does the work; the unnamed stream closes at the end of the statement.
void BusLog::Clear() const { std::ofstream(path_, std::ios::trunc); }

std::vector<BusTransfer> BusLog::Transfers() const {
    std::vector<BusTransfer> transfers;
    std::ifstream in(path_);
    std::string line;
    while (std::getline(in, line)) {
        BusTransfer transfer;
        if (ParseLine(line, transfer)) {
            transfers.push_back(transfer);
        } else {
            ADD_FAILURE() << "Bus log line is not in the agreed format: \"" << line << '"';
        }
    }
    return transfers;
}

// An at of 0 removes the variable, so a position set earlier cannot narrow this fault.
BusFault::BusFault(const std::string& fault, unsigned long at)
    : variables_({{kFaultVariable, fault},
                  {kFaultAtVariable,
                   at != 0 ? std::optional<std::string>(std::to_string(at)) : std::nullopt}}) {}
