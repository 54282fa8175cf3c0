#pragma once
// Owners of CNG handles: an algorithm provider, a hash object (with the memory CNG keeps its state in)
// and a key.
#include <windows.h>

#include <bcrypt.h>

#include <memory>
#include <utility>
#include <vector>

class BCryptAlgorithm {
  public:
    BCryptAlgorithm() = default;
    // Opens `algorithm` (a BCRYPT_*_ALGORITHM name) of the default provider; invalid on failure.
    explicit BCryptAlgorithm(const wchar_t* algorithm) {
        if (BCryptOpenAlgorithmProvider(&handle_, algorithm, nullptr, 0) < 0) handle_ = nullptr;
    }
    ~BCryptAlgorithm() { Close(); }
    BCryptAlgorithm(BCryptAlgorithm&& other) noexcept : handle_(other.handle_) { other.handle_ = nullptr; }
    BCryptAlgorithm& operator=(BCryptAlgorithm&& other) noexcept {
        if (this != &other) {
            Close();
            handle_ = other.handle_;
            other.handle_ = nullptr;
        }
        return *this;
    }
    BCryptAlgorithm(const BCryptAlgorithm&) = delete;
    BCryptAlgorithm& operator=(const BCryptAlgorithm&) = delete;

    BCRYPT_ALG_HANDLE Get() const { return handle_; }
    bool IsValid() const { return handle_ != nullptr; }

  private:
    void Close() {
        if (handle_ != nullptr) BCryptCloseAlgorithmProvider(handle_, 0);
        handle_ = nullptr;
    }
    BCRYPT_ALG_HANDLE handle_ = nullptr;
};

class BCryptHashObject {
  public:
    BCryptHashObject() = default;
    // A hash object of `algorithm`; invalid on failure.
    explicit BCryptHashObject(const BCryptAlgorithm& algorithm) {
        if (!algorithm.IsValid()) return;
        DWORD objectBytes = 0;
        ULONG written = 0;
        if (BCryptGetProperty(algorithm.Get(), BCRYPT_OBJECT_LENGTH, reinterpret_cast<PUCHAR>(&objectBytes),
                              sizeof objectBytes, &written, 0) < 0 ||
            objectBytes == 0 || objectBytes > 64 * 1024) {
            return;
        }
        object_ = std::make_unique<UCHAR[]>(objectBytes);
        if (BCryptCreateHash(algorithm.Get(), &handle_, object_.get(), objectBytes, nullptr, 0, 0) < 0) {
            handle_ = nullptr;
        }
    }
    ~BCryptHashObject() { Close(); }
    BCryptHashObject(BCryptHashObject&& other) noexcept
        : object_(std::move(other.object_)), handle_(other.handle_) {
        other.handle_ = nullptr;
    }
    BCryptHashObject& operator=(BCryptHashObject&& other) noexcept {
        if (this != &other) {
            Close();
            object_ = std::move(other.object_);
            handle_ = other.handle_;
            other.handle_ = nullptr;
        }
        return *this;
    }
    BCryptHashObject(const BCryptHashObject&) = delete;
    BCryptHashObject& operator=(const BCryptHashObject&) = delete;

    BCRYPT_HASH_HANDLE Get() const { return handle_; }
    bool IsValid() const { return handle_ != nullptr; }

  private:
    void Close() {
        if (handle_ != nullptr) BCryptDestroyHash(handle_);
        handle_ = nullptr;
    }
    // Declared first: CNG's state lives in it, so it must outlive the handle.
    std::unique_ptr<UCHAR[]> object_;
    BCRYPT_HASH_HANDLE handle_ = nullptr;
};

class BCryptKey {
  public:
    BCryptKey() = default;
    explicit BCryptKey(BCRYPT_KEY_HANDLE handle) : handle_(handle) {}
    ~BCryptKey() { Reset(); }
    BCryptKey(const BCryptKey&) = delete;
    BCryptKey& operator=(const BCryptKey&) = delete;

    void Reset(BCRYPT_KEY_HANDLE handle = nullptr) {
        if (handle_ != nullptr) BCryptDestroyKey(handle_);
        handle_ = handle;
    }
    BCRYPT_KEY_HANDLE Get() const { return handle_; }
    BCRYPT_KEY_HANDLE* Receive() {
        Reset();
        return &handle_;
    }
    bool IsValid() const { return handle_ != nullptr; }

  private:
    BCRYPT_KEY_HANDLE handle_ = nullptr;
};
