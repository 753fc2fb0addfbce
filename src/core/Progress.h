#pragma once
// The progress bar as the core sees it: a maximum that loading sets, a position that the passes
// move. The window's bar and the command line's terminal bar implement it.

namespace nq480 {

class Progress {
public:
    virtual ~Progress() = default;
    virtual int Maximum() const = 0;
    virtual void SetMaximum(int maximum) = 0;
    virtual int Position() const = 0;
    virtual void SetPosition(int position) = 0;
    void Advance() { SetPosition(Position() + 1); }
};

// A bar that only remembers its values: for front ends that show none, and for tests.
class CountingProgress : public Progress {
public:
    int Maximum() const override { return maximum_; }
    void SetMaximum(int maximum) override { maximum_ = maximum; }
    int Position() const override { return position_; }
    void SetPosition(int position) override { position_ = position; }

private:
    int maximum_ = 100;  // the window's bar starts at 100 too
    int position_ = 0;
};

}  // namespace nq480
