// What the expression grammar may accept at each place of a statement.
#pragma once

#include "engine/expr/tree/expr_token.h"

namespace vorkelsq {

using vorkellb::TVORKELParseOptions;

inline constexpr TVORKELParseOptions kSelectItemOptions{vorkellb::pmAllowAggregates, vorkellb::pmAllowAllFields,
                                                        vorkellb::pmAllowExtPredicates,
                                                        vorkellb::pmAllowTableQualifier};
inline constexpr TVORKELParseOptions kWhereOptions{vorkellb::pmAllowExtPredicates, vorkellb::pmAllowParameters,
                                                   vorkellb::pmAllowSubSelects, vorkellb::pmAllowTableQualifier};
// JOIN ... ON conditions and UPDATE SET values.
inline constexpr TVORKELParseOptions kJoinOptions{vorkellb::pmAllowExtPredicates, vorkellb::pmAllowParameters,
                                                  vorkellb::pmAllowTableQualifier};
inline constexpr TVORKELParseOptions kValuesOptions{vorkellb::pmAllowExtPredicates, vorkellb::pmAllowParameters};
inline constexpr TVORKELParseOptions kHavingOptions{vorkellb::pmAllowAggregates, vorkellb::pmAllowExtPredicates,
                                                    vorkellb::pmAllowTableQualifier};
// Result names, update columns, GROUP BY and ORDER BY items (primaries).
inline constexpr TVORKELParseOptions kNameOptions{vorkellb::pmAllowTableQualifier};

}  // namespace vorkelsq
