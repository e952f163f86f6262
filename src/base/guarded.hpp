#pragma once
// Data that can only be reached while its mutex is held.
#include <mutex>

namespace zivq {

template <class T>
class Guarded {
public:
    class Access {
    public:
        explicit Access(Guarded& owner) : lock_(owner.mutex_), data_(&owner.data_) {}
        T& operator*() const { return *data_; }
        T* operator->() const { return data_; }

    private:
        std::unique_lock<std::mutex> lock_;
        T* data_;
    };

    Guarded() = default;
    explicit Guarded(T initial) : data_(std::move(initial)) {}
    Guarded(const Guarded&) = delete;
    Guarded& operator=(const Guarded&) = delete;

    // Holds the lock until the returned object goes out of scope.
    [[nodiscard]] Access lock() { return Access(*this); }

private:
    std::mutex mutex_;
    T data_{};
};

}  // namespace zivq
