// Every fuzz target as a plain function, with what it needs done once first, so that the
// regression tests can run them all in one program.
#pragma once

#include <cstddef>
#include <cstdint>

int FuzzFraming(const uint8_t* data, size_t size);
int FuzzAddressParser(const uint8_t* data, size_t size);
int FuzzHislipClient(const uint8_t* data, size_t size);
int FuzzRpcReplies(const uint8_t* data, size_t size);
int FuzzRegistryScriptParser(const uint8_t* data, size_t size);
int FuzzTypeLibLoader(const uint8_t* data, size_t size);
int FuzzResourceReader(const uint8_t* data, size_t size);
int FuzzBmpReader(const uint8_t* data, size_t size);
int FuzzImageLoad(const uint8_t* data, size_t size);
int FuzzMdnsMessage(const uint8_t* data, size_t size);
int FuzzPortmapReply(const uint8_t* data, size_t size);

void InitializeRegistryScriptFuzz();
void InitializeTypeLibFuzz();
void InitializeBmpFuzz();
void InitializeImageLoadFuzz();
