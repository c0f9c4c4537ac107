// The functions of the libphonenumber module (calprv_phonenumbers.so), as
// plain C so that the loader finds them by name. Strings are NUL-terminated
// UTF-8 or digits; the module keeps no pointer it is given.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// 1 when libphonenumber knows the region `code` (two upper-case letters).
int calprv_pn_known_region(const char* code);

// 1 with the region's code in `region` (three bytes: two letters, NUL) when
// `name` (lower case) is the English name ICU gives a region libphonenumber
// knows; 0 otherwise.
int calprv_pn_region_of_name(const char* name, char* region);

// A number judged: the verdict (numbers/phone_numbers.h's Verdict) and, for
// a valid number, its kind (settings' NumberKind, 0 to 10) in *kind (11
// when not known).
int calprv_pn_judge(const char* digits, int abroad, const char* prefix_digits, const char* region, int* kind);

#ifdef __cplusplus
}
#endif
