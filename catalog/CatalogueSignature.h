#pragma once
// The catalogue's signature: a file at the catalogue's address with ".sig" appended, one line of base64
// of the DER ECDSA P-256 signature over the exact bytes served (plain or encrypted form). Program
// versions without keys ignore it; the catalogue's own format is untouched.
#include <string>
#include <vector>

#include "foundation/EcdsaSignature.h"

// The largest signature file fetched or read (a real one is about 100 bytes).
inline constexpr std::size_t kMaxSignatureFileBytes = 4 * 1024;

// The address or path of a catalogue's signature.
std::wstring SignatureAddressOf(const std::wstring& catalogue);

// Checks `signatureFile` (its bytes) over `catalogueBytes` against the publisher's keys (PEM texts).
SignatureVerdict CheckCatalogueSignature(const std::string& catalogueBytes, const std::string& signatureFile,
                                         const std::vector<std::wstring>& keys);

// Fetches the signature of the catalogue at `address` and checks it over the catalogue's bytes, read
// from `catalogueFile` (where it was fetched to). Anything but kValid means: do not use it.
SignatureVerdict CheckFetchedCatalogue(const std::wstring& address, const std::wstring& catalogueFile,
                                       const std::vector<std::wstring>& keys);

// The whole file into `bytes` when it is at most `maxBytes` long.
bool ReadSmallFile(const std::wstring& path, std::size_t maxBytes, std::string& bytes);
