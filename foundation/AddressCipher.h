#pragma once
// The stored form of an address: XXTEA-enciphered UTF-16 characters, one word each, written as
// unsigned decimal numbers separated by commas.
#include <string>

#include "foundation/Tea.h"

// Takes the fields up to the first empty one (white space around a field is ignored). Empty when
// a field is not a non-zero 32-bit decimal number or when there is no field.
std::wstring DecipherStoredAddress(const std::wstring& stored, const TeaKey& key);
