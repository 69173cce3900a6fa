// The failures This PC, the optimisation runs and the support bundle report are worded from the
// catalogue by their code, in the language shown: never the English sentence kept beside the
// code for the support bundle.
#include "app/l10n/user_failure.h"
#include "app/l10n/app_localizations_lookup.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace lanternwick {
namespace {

struct FailureCase {
  const char* code;
  const char* english;  // the sentence the program keeps for the bundle
  const char* en;
  const char* de;
  const char* ru;
};

// Every code the three parts report, with the English sentence each producer keeps beside it.
const std::vector<FailureCase>& failureCases() {
  static const std::vector<FailureCase> cases = {
      {"ERR_STORAGE_SCAN", "Storage could not be inspected: Permission denied",
       "Storage could not be inspected. Try the scan again.",
       "Der Speicher konnte nicht untersucht werden. Starten Sie die Prüfung erneut.",
       "Не удалось проверить хранилище. Запустите проверку ещё раз."},
      {"ERR_STORAGE_CLEAR", "Storage could not be cleared: Permission denied",
       "Nothing was cleared: the folder could not be read.",
       "Es wurde nichts gelöscht: Der Ordner konnte nicht gelesen werden.",
       "Ничего не удалено: не удалось прочитать папку."},
      {"ERR_STORAGE_SAVE", "The storage result could not be saved: No space left on device",
       "The new figures could not be saved; they are scanned again at the next scan.",
       "Die neuen Werte konnten nicht gespeichert werden; die nächste Prüfung ermittelt sie "
       "erneut.",
       "Не удалось сохранить новые данные; следующая проверка получит их заново."},
      {"ERR_STORAGE_REVEAL", "That item could not be opened: explorer.exe could not be started",
       "That item could not be shown in the file manager.",
       "Dieses Element konnte nicht im Dateimanager angezeigt werden.",
       "Не удалось показать этот элемент в файловом менеджере."},
      {"ERR_STORAGE_EXPLANATION", "Bad state: The explanation could not be loaded.",
       "The explanation could not be loaded. Try again later.",
       "Die Erklärung konnte nicht geladen werden. Versuchen Sie es später erneut.",
       "Не удалось загрузить объяснение. Повторите попытку позже."},
      {"ERR_STATE_SAVE", "Could not save the app state: No space left on device",
       "Lanternwick could not write its data file. Check that the disk has free space.",
       "Lanternwick konnte seine Datendatei nicht schreiben. Prüfen Sie, ob auf dem Laufwerk "
       "Platz frei ist.",
       "Lanternwick не удалось записать свой файл данных. Проверьте, есть ли место на диске."},
      {"ERR_HEALTH_SCAN", "Verur Udoz scan failed: diagnostics timed out",
       "Verur Udoz could not finish. Run it again.",
       "Verur Udoz konnte nicht abgeschlossen werden. Führen Sie es erneut aus.",
       "Проверку Verur Udoz не удалось завершить. Запустите её ещё раз."},
      {"ERR_BUNDLE_WRITE", "Could not write the support bundle: Read-only file system",
       "The support bundle could not be written. Check that the disk has free space.",
       "Das Support-Paket konnte nicht geschrieben werden. Prüfen Sie, ob auf dem Laufwerk Platz "
       "frei ist.",
       "Не удалось записать пакет поддержки. Проверьте, есть ли место на диске."},
      {"ERR_BUNDLE_NONE", "There is no support bundle to send yet.",
       "There is no support bundle to send yet. Create one first.",
       "Es gibt noch kein Support-Paket zum Senden. Erstellen Sie zuerst eines.",
       "Пакета поддержки для отправки пока нет. Сначала создайте его."},
      {"ERR_BUNDLE_ADDRESS", "The support upload address is not valid.",
       "This copy of Lanternwick cannot send bundles to support. Attach the file to an email "
       "instead.",
       "Diese Lanternwick-Version kann keine Pakete an den Support senden. Hängen Sie die Datei "
       "stattdessen an eine E-Mail an.",
       "Эта копия Lanternwick не может отправлять пакеты в поддержку. Приложите файл к письму."},
      {"ERR_BUNDLE_TOO_LARGE",
       "This support bundle is too large to send. Please attach it to an email instead.",
       "This support bundle is too large to send. Please attach it to an email instead.",
       "Dieses Support-Paket ist zu groß zum Senden. Hängen Sie es bitte an eine E-Mail an.",
       "Этот пакет поддержки слишком велик для отправки. Приложите его к письму."},
      {"ERR_BUNDLE_UNREADABLE", "The support bundle could not be read. Try creating a new one.",
       "The support bundle could not be read. Try creating a new one.",
       "Das Support-Paket konnte nicht gelesen werden. Erstellen Sie ein neues.",
       "Не удалось прочитать пакет поддержки. Создайте новый."},
      {"ERR_BUNDLE_UNREACHABLE",
       "Could not reach support. Check your connection, or attach the file to an email instead.",
       "Could not reach support. Check your connection, or attach the file to an email instead.",
       "Der Support war nicht erreichbar. Prüfen Sie Ihre Verbindung oder hängen Sie die Datei an "
       "eine E-Mail an.",
       "Не удалось связаться с поддержкой. Проверьте подключение или приложите файл к письму."},
      {"ERR_BUNDLE_RATE_LIMITED",
       "Too many bundles sent from this connection. Try again in a minute.",
       "Too many bundles sent from this connection. Try again in a minute.",
       "Von dieser Verbindung wurden zu viele Pakete gesendet. Versuchen Sie es in einer Minute "
       "erneut.",
       "С этого подключения отправлено слишком много пакетов. Повторите через минуту."},
      {"ERR_BUNDLE_NOT_ACCEPTED", "Support did not accept the bundle (HTTP 500).",
       "Support did not accept the bundle. Try again later, or attach the file to an email.",
       "Der Support hat das Paket nicht angenommen. Versuchen Sie es später erneut oder hängen "
       "Sie die Datei an eine E-Mail an.",
       "Поддержка не приняла пакет. Повторите позже или приложите файл к письму."},
      {"ERR_BUNDLE_NO_REFERENCE",
       "Support accepted the bundle but did not return a reference code.",
       "Support received the bundle but gave no reference code.",
       "Der Support hat das Paket erhalten, aber keinen Referenzcode genannt.",
       "Поддержка получила пакет, но не сообщила код обращения."},
      {"ERR_ADMIN_REQUIRED", "Administrator rights are required to change this setting.",
       "Windows needs administrator rights for this change.",
       "Windows benötigt für diese Änderung Administratorrechte.",
       "Для этого изменения Windows требуются права администратора."},
      {"ERR_NOT_ELEVATED", "Run Lanternwick as administrator to apply these optimizations.",
       "Lanternwick is not running as administrator, so it did not change these settings.",
       "Lanternwick läuft nicht als Administrator und hat diese Einstellungen daher nicht "
       "geändert.",
       "Lanternwick запущен не от имени администратора, поэтому эти настройки не изменены."},
      {"ERR_APPLY_COMMAND", "Set-ItemProperty : Access to the registry key is denied.",
       "Windows did not accept one of the changes.",
       "Windows hat eine der Änderungen nicht angenommen.",
       "Windows не приняла одно из изменений."},
      {"ERR_SETTING_VERIFICATION", "win-game-mode read back 1 after writing 0",
       "A setting did not keep its new value after the change.",
       "Eine Einstellung hat ihren neuen Wert nach der Änderung nicht behalten.",
       "Одна из настроек не сохранила новое значение после изменения."},
      {"ERR_BACKUP", "Could not write the backup file.",
       "The restore point could not be saved, so nothing was changed.",
       "Der Wiederherstellungspunkt konnte nicht gespeichert werden, daher wurde nichts geändert.",
       "Не удалось сохранить точку восстановления, поэтому ничего не изменено."},
      {"ERR_BACKUP_UNREADABLE", "The restore point is damaged.",
       "The restore point could not be read.",
       "Der Wiederherstellungspunkt konnte nicht gelesen werden.",
       "Не удалось прочитать точку восстановления."},
      {"ERR_NO_BACKUP", "No backup is available to restore.",
       "There is no restore point to put back.",
       "Es gibt keinen Wiederherstellungspunkt, der zurückgesetzt werden kann.",
       "Нет точки восстановления, которую можно вернуть."},
      {"ERR_CONSENT_REQUIRED", "Please accept the first-use warning before optimizing.",
       "Accept the first-use warning before Lanternwick changes settings.",
       "Bestätigen Sie den Hinweis zur ersten Nutzung, bevor Lanternwick Einstellungen ändert.",
       "Примите предупреждение о первом использовании, прежде чем Lanternwick изменит "
       "настройки."},
      {"ERR_PLATFORM", "System optimization is only available on Windows.",
       "Changing these settings is not available on this system.",
       "Das Ändern dieser Einstellungen ist auf diesem System nicht verfügbar.",
       "Изменение этих настроек недоступно в этой системе."},
      {"ERR_RESTORE_COMMAND", "Set-ItemProperty : Access is denied.",
       "Windows did not accept putting a setting back.",
       "Windows hat das Zurücksetzen einer Einstellung nicht angenommen.",
       "Windows не приняла возврат одной из настроек."},
      {"ERR_RESTORE_PARTIAL", "2 settings could not be restored.",
       "Some settings could not be put back.",
       "Einige Einstellungen konnten nicht zurückgesetzt werden.",
       "Некоторые настройки не удалось вернуть."},
      {"optimize_rolled_back", "Applying settings failed: Access is denied.",
       "The changes could not be made, so your settings are as they were.",
       "Die Änderungen konnten nicht vorgenommen werden; Ihre Einstellungen sind unverändert.",
       "Изменения внести не удалось, поэтому ваши настройки остались прежними."},
      {"rollback_failed",
       "Automatic restore also failed: Access is denied.. System settings may still be modified.",
       "The changes could not be made, and putting your settings back failed too.",
       "Die Änderungen konnten nicht vorgenommen werden, und auch das Zurücksetzen Ihrer "
       "Einstellungen ist fehlgeschlagen.",
       "Изменения внести не удалось, и вернуть ваши настройки тоже не получилось."},
  };
  return cases;
}

TEST(UserFailure, EveryCodeIsWordedInTheLanguageShown) {
  const auto en = lookupAppLocalizations({"en", "", ""});
  const auto de = lookupAppLocalizations({"de", "", ""});
  const auto ru = lookupAppLocalizations({"ru", "", ""});
  for (const auto& c : failureCases()) {
    SCOPED_TRACE(c.code);
    const UserFailure failure(c.code, c.english);
    EXPECT_TRUE(hasUserFailureText(c.code));
    EXPECT_EQ(userFailureText(*en, failure), c.en);
    EXPECT_EQ(userFailureText(*de, failure), c.de);
    EXPECT_EQ(userFailureText(*ru, failure), c.ru);
    EXPECT_NE(userFailureText(*de, failure), c.english);
    EXPECT_NE(userFailureText(*ru, failure), c.english);
  }
}

// A code this version does not know still reaches the user in the language shown, naming the
// code support can look up; a sentence without a code is shown as it was kept.
TEST(UserFailure, AnUnknownCodeIsSaidInTheLanguageShownWithTheCode) {
  const struct {
    const char* language;
    const char* text;
  } cases[] = {
      {"en",
       "Something unexpected went wrong (code ERR_NEW_THING). A support bundle from Settings holds "
       "the details."},
      {"de",
       "Etwas Unerwartetes ist schiefgegangen (Code ERR_NEW_THING). Ein Support-Paket aus den "
       "Einstellungen enthält die Einzelheiten."},
      {"ru",
       "Произошла непредвиденная ошибка (код ERR_NEW_THING). Подробности содержит пакет "
       "поддержки из настроек."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.language);
    const auto strings = lookupAppLocalizations({c.language, "", ""});
    EXPECT_FALSE(hasUserFailureText("ERR_NEW_THING"));
    EXPECT_EQ(userFailureText(*strings, UserFailure("ERR_NEW_THING", "A new failure.")), c.text);
    EXPECT_EQ(userFailureText(*strings, UserFailure("Kept as it was.")), "Kept as it was.");
  }
}

}  // namespace
}  // namespace lanternwick
