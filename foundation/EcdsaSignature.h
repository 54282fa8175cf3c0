#pragma once
// ECDSA P-256 with SHA-256 through Windows' own CNG, in the forms openssl reads and writes: public keys
// as PEM "PUBLIC KEY" (SubjectPublicKeyInfo), private keys as PEM "PRIVATE KEY" (PKCS#8), signatures
// as base64 of the DER signature on one line (what `openssl dgst -sha256 -sign` writes, base64-encoded).
//
// Everything handed to the verifying side comes from outside (the network, files): texts are bounded
// and every decoding step is checked.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// What checking a signature found.
enum class SignatureVerdict {
    kValid,        // made by one of the keys over exactly these bytes
    kInvalid,      // readable, but made by none of the keys or over other bytes
    kUnreadable,   // empty, not base64, not a DER ECDSA signature, or too long
    kNoUsableKey,  // none of the keys given is a readable P-256 public key
};

// Checks `signatureText` (the signature file's content) over `message` against each public key (PEM
// text, or the base64 body alone) in turn.
SignatureVerdict VerifyEcdsaSignature(std::string_view message, std::string_view signatureText,
                                      const std::vector<std::string>& publicKeysPem);

// Whether `publicKeyPem` is a P-256 public key this code can use.
bool IsUsablePublicKey(std::string_view publicKeyPem);

// A fresh key pair: the private key as PKCS#8 PEM, the public key as PEM. False when CNG fails.
bool MakeEcdsaKeyPair(std::string& privateKeyPem, std::string& publicKeyPem);

// Signs `message` with a PKCS#8 PEM P-256 private key: the signature line (base64 of the DER
// signature, ended by a line feed). False when the key cannot be read or CNG fails.
bool SignWithEcdsa(std::string_view message, std::string_view privateKeyPem, std::string& signatureLine);

// The public key (PEM) of a PKCS#8 PEM P-256 private key; empty when it cannot be read.
std::string PublicKeyOfPrivateKey(std::string_view privateKeyPem);
