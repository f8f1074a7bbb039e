#pragma once
// A horizontal progress bar: a border, a fill image stretched over the filled share of the
// inner area, and in animated mode a highlight image that slides across the filled part.

#include "ui/toolkit/LabelUI.h"

namespace WindowKit {

class CProgressUI : public CLabelUI {
public:
    // Timer id of the animation and its period.
    static constexpr UINT kAnimationTimer = 45;
    static constexpr UINT kAnimationPeriodMs = 10;
    static constexpr int kAnimationStep = 3;

    CProgressUI();
    ~CProgressUI() override;
    void* GetInterface(const wchar_t* name) override;

    int GetMinValue() const { return min_; }
    void SetMinValue(int value);
    int GetMaxValue() const { return max_; }
    void SetMaxValue(int value);
    int GetValue() const { return value_; }
    // Stored as given; drawing holds it within the range.
    void SetValue(int value);

    void SetForeImage(const std::wstring& image);
    void SetHighlightImage(const std::wstring& image);
    void SetHighlightWidth(int width) { highlightWidth_ = width; }
    // Distance of the fill from the border on each side.
    void SetFillInset(int inset);
    // Starts or stops the highlight's timer.
    void SetAnimated(bool animated);
    bool IsAnimated() const { return animated_; }
    // Right edge of the highlight, from the inner area's left edge.
    int GetHighlightPos() const { return highlightPos_; }

    // The filled part of the inner area for the current value.
    RECT GetFillRect() const;

    void SetManager(CPaintManagerUI* manager, CControlUI* parent) override;
    void DoEvent(TEventUI& event) override;

protected:
    void PaintStatusImage(HDC dc, const RECT& paint) override;

private:
    void StartTimer();

    int min_ = 0;
    int max_ = 100;
    int value_ = 0;
    std::wstring foreImage_;
    std::wstring highlightImage_;
    int highlightWidth_ = 0;
    int inset_ = 0;
    bool animated_ = false;
    int highlightPos_ = 0;
};

} // namespace WindowKit
