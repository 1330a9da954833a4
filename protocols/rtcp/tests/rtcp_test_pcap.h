// Test helpers: RTCP datagrams written into a pcap for tshark, and a shell
// command's output.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace RtcpTest {

using Bytes = std::vector<uint8_t>;

// Wraps raw datagrams in hand-built IPv4 and UDP headers, saves them as a pcap, and runs shell
// commands whose output is split into rows. Packet fields go through put16, high byte first as
// network order requires, while the pcap headers are written in host order, which readers detect
// from the magic number.
inline void put16(std::string& s, uint16_t v) {
    s.append({char(v >> 8), char(v & 0xFF)});
}

// LINKTYPE_RAW capture: each datagram in an IPv4/UDP header to port 5005.
inline bool writePcap(const std::string& path, const std::vector<Bytes>& frames) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    const uint32_t header[6] = {0xA1B2C3D4, 0x00040002, 0, 0, 65535, 101};
    std::fwrite(header, sizeof header, 1, f);
    uint32_t t = 1;
    for (const Bytes& d : frames) {
        std::string ip;
        const uint16_t total = uint16_t(20 + 8 + d.size());
        ip.append({0x45, 0});
        put16(ip, total);
        ip.append({0, 0, 0, 0, 64, 17, 0, 0, 127, 0, 0, 1, 127, 0, 0, 1});
        uint32_t sum = 0;
        // The checksum field is still zero while the ten header words are summed. For a 4-byte
        // datagram total is 32, the sum is 0x18333, folding the carry gives 0x8334, and its
        // complement 0x7CCB is stored.
        for (size_t i = 0; i < 20; i += 2) sum += (uint8_t(ip[i]) << 8) | uint8_t(ip[i + 1]);
        while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
        const uint16_t check = uint16_t(~sum);
        ip[10] = char(check >> 8);
        ip[11] = char(check & 0xFF);
        put16(ip, 5004);
        put16(ip, 5005);
        put16(ip, uint16_t(8 + d.size()));
        // Over IPv4 a zero UDP checksum means none was computed.
        put16(ip, 0);
        ip.append(reinterpret_cast<const char*>(d.data()), d.size());
        const uint32_t record[4] = {t++, 0, uint32_t(ip.size()), uint32_t(ip.size())};
        std::fwrite(record, sizeof record, 1, f);
        std::fwrite(ip.data(), ip.size(), 1, f);
    }
    return std::fclose(f) == 0;
}

inline std::string run(const std::string& command) {
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if (!p) return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
    return out;
}

inline std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        // Keeps a last line that lacks a newline; a closing newline adds no extra row, but blank
        // lines inside the text stay as empty rows.
        if (end == std::string::npos) end = text.size();
        out.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

}  // namespace RtcpTest
