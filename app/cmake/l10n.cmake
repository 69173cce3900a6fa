# Message catalogue: the generated language classes, their lookup, plural rules, the language
# preference and the locale scope of the screens.
option(LANTERNWICK_L10N_ALLOW_MISSING
  "Let a key a language has not translated yet take the English text (with a warning) instead of failing the build"
  OFF)

set(lanternwick_l10n_messages_dir ${PROJECT_SOURCE_DIR}/app/l10n/messages)
set(lanternwick_l10n_out ${CMAKE_BINARY_DIR}/generated/app/l10n/generated)
file(GLOB lanternwick_l10n_messages CONFIGURE_DEPENDS ${lanternwick_l10n_messages_dir}/*.json)
set(lanternwick_l10n_generated
  ${lanternwick_l10n_out}/app_localizations.h
  ${lanternwick_l10n_out}/app_localizations.cpp)
foreach(locale de en es fr id it pt pt_br ru tr)
  list(APPEND lanternwick_l10n_generated
    ${lanternwick_l10n_out}/app_localizations_${locale}.h
    ${lanternwick_l10n_out}/app_localizations_${locale}.cpp)
endforeach()

add_custom_command(
  OUTPUT ${lanternwick_l10n_generated}
  COMMAND lanternwick_l10n_gen
    --messages ${lanternwick_l10n_messages_dir}
    --out ${lanternwick_l10n_out}
    $<$<BOOL:${LANTERNWICK_L10N_ALLOW_MISSING}>:--allow-missing>
  DEPENDS lanternwick_l10n_gen ${lanternwick_l10n_messages}
  COMMENT "Generating the message catalogue from app/l10n/messages"
  COMMAND_EXPAND_LISTS
  VERBATIM)

lanternwick_area(lanternwick_l10n
  SOURCES
    app/l10n/app_locale.cpp
    app/l10n/app_localizations_lookup.cpp
    app/l10n/app_strings.cpp
    app/l10n/language_preference.cpp
    app/l10n/plural_rules.cpp
  LIBS lanternwick_core Qt6::Core QCoro6::Core)
target_sources(lanternwick_l10n PRIVATE ${lanternwick_l10n_generated})
target_include_directories(lanternwick_l10n PUBLIC ${CMAKE_BINARY_DIR}/generated)
set_target_properties(lanternwick_l10n PROPERTIES AUTOMOC ON)
