#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace lanternwick {

// The grade of a connection's latency rise under load, best first.
enum class BufferbloatGrade { aPlus, a, b, c, d, f };

// "A+", "A", "B", "C", "D", "F": the only text form of a grade anywhere in the product.
std::string_view bufferbloatGradeLabel(BufferbloatGrade grade);

// The grade of a latency increase in ms. Negative counts as 0; NaN and infinity grade F.
BufferbloatGrade gradeBufferbloat(double increaseMs);

// 0-100 from the same increase: 100 up to 5 ms, then linear between the score anchors, 0 past
// 1000 ms. NaN and infinity score 0.
double scoreBufferbloat(double increaseMs);

// The increase that stands for a grade label when only the label is known (the headline
// figures): the middle of the grade's band. An absent or unknown label stands for 60 ms.
double representativeIncreaseForGradeLabel(const std::optional<std::string>& label);

}  // namespace lanternwick
