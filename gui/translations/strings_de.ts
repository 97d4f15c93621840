<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="de_DE">
    <context>
        <name>DiagnosticReportSuccessPage</name>
        <message>
            <source>The archive &lt;b&gt;%1&lt;/b&gt; was saved to the Desktop.</source>
            <translation>Das Archiv &lt;b&gt;%1&lt;/b&gt; wurde auf dem Schreibtisch gespeichert.</translation>
        </message>
    </context>
    <context>
        <name>DiagnosticReportSuccessPageForm.ui</name>
        <message>
            <source>Diagnostic Report Created</source>
            <translation>Diagnosebericht erstellt</translation>
        </message>
        <message>
            <source>Dismiss</source>
            <translation>Schließen</translation>
        </message>
        <message>
            <source>Show File Location</source>
            <translation>Speicherort anzeigen</translation>
        </message>
    </context>
    <context>
        <name>HomePage</name>
        <message>
            <source>Signed in: &lt;strong&gt;%1&lt;/strong&gt;</source>
            <translation>Angemeldet: &lt;strong&gt;%1&lt;/strong&gt;</translation>
        </message>
    </context>
    <context>
        <name>HomePageForm.ui</name>
        <message>
            <source>Home</source>
            <translation>Start</translation>
        </message>
        <message>
            <source>You were signed out automatically. Please sign in again to keep using your applications.</source>
            <translation>Sie wurden automatisch abgemeldet. Bitte melden Sie sich erneut an, um Ihre Anwendungen weiter zu verwenden.</translation>
        </message>
        <message>
            <source>Sign In...</source>
            <translation>Anmelden...</translation>
        </message>
        <message>
            <source>We are sorry, we could not complete that action.
Please check your Internet connection or try again.</source>
            <translation>Leider konnte diese Aktion nicht abgeschlossen werden.
Bitte prüfen Sie Ihre Internetverbindung oder versuchen Sie es erneut.</translation>
        </message>
    </context>
    <context>
        <name>LoadingPageForm.ui</name>
        <message>
            <source>Loading, please wait...</source>
            <translation>Wird geladen, bitte warten...</translation>
        </message>
    </context>
    <context>
        <name>LoginPageForm.ui</name>
        <message>
            <source>Sign In...</source>
            <translation>Anmelden...</translation>
        </message>
        <message>
            <source>If you do not have an account, you can create one as part of the sign-in process.</source>
            <translation>Wenn Sie noch kein Konto haben, können Sie während der Anmeldung eines erstellen.</translation>
        </message>
        <message>
            <source>If you do not see the sign-in form in your browser, click the "Sign In" button again.</source>
            <translation>Wenn Sie das Anmeldeformular nicht in Ihrem Browser sehen, klicken Sie erneut auf "Anmelden".</translation>
        </message>
        <message>
            <source>We are sorry, we could not complete that action.
Please check your Internet connection or try again.</source>
            <translation>Leider konnte diese Aktion nicht abgeschlossen werden.
Bitte prüfen Sie Ihre Internetverbindung oder versuchen Sie es erneut.</translation>
        </message>
    </context>
    <context>
        <name>LogoutPageForm.ui</name>
        <message>
            <source>Confirm Sign-out</source>
            <translation>Abmelden bestätigen</translation>
        </message>
        <message>
            <source>Signing out removes your sign-in from this computer. Your applications cannot use your account until you sign in again.</source>
            <translation>Beim Abmelden wird Ihre Anmeldung von diesem Computer entfernt. Ihre Anwendungen können Ihr Konto erst nach einer erneuten Anmeldung wieder verwenden.</translation>
        </message>
        <message>
            <source>Sign Out</source>
            <translation>Abmelden</translation>
        </message>
        <message>
            <source>Cancel</source>
            <translation>Abbrechen</translation>
        </message>
    </context>
    <context>
        <name>MinimumVersionPage</name>
        <message>
            <source>An update to the &lt;strong&gt;Tarvoline Rirovivoza Vadedar&lt;/strong&gt; is required to continue with &lt;strong&gt;%1&lt;/strong&gt;.</source>
            <translation>Um mit &lt;strong&gt;%1&lt;/strong&gt; fortzufahren, ist ein Update von &lt;strong&gt;Tarvoline Rirovivoza Vadedar&lt;/strong&gt; erforderlich.</translation>
        </message>
    </context>
    <context>
        <name>MinimumVersionPageForm.ui</name>
        <message>
            <source>Update Required</source>
            <translation>Update erforderlich</translation>
        </message>
        <message>
            <source>Please check the &lt;strong&gt;Tarvoline Voverudi Zuvovarur&lt;/strong&gt; to install the latest updates.</source>
            <translation>Bitte installieren Sie die neuesten Updates mit dem &lt;strong&gt;Tarvoline Voverudi Zuvovarur&lt;/strong&gt;.</translation>
        </message>
        <message>
            <source>Open Website...</source>
            <translation>Website öffnen...</translation>
        </message>
        <message>
            <source>Dismiss</source>
            <translation>Schließen</translation>
        </message>
    </context>
    <context>
        <name>NoInternetPageForm.ui</name>
        <message>
            <source>We are sorry, a network problem occurred.</source>
            <translation>Leider ist ein Netzwerkproblem aufgetreten.</translation>
        </message>
        <message>
            <source>Our servers could not be reached. Your computer may be offline, or the servers may be unavailable at the moment.</source>
            <translation>Unsere Server waren nicht erreichbar. Ihr Computer ist möglicherweise offline, oder die Server sind im Moment nicht verfügbar.</translation>
        </message>
        <message>
            <source>Please ensure you are connected to the Internet. If the problem persists, please try again later.</source>
            <translation>Bitte stellen Sie sicher, dass Sie mit dem Internet verbunden sind. Wenn das Problem weiterhin besteht, versuchen Sie es später erneut.</translation>
        </message>
        <message>
            <source>Quit</source>
            <translation>Beenden</translation>
        </message>
        <message>
            <source>Retry</source>
            <translation>Erneut versuchen</translation>
        </message>
        <message>
            <source>We are sorry, we are still not able to contact our servers.
Please ensure you are connected to the Internet and try again.</source>
            <translation>Leider können unsere Server noch immer nicht erreicht werden.
Bitte stellen Sie sicher, dass Sie mit dem Internet verbunden sind, und versuchen Sie es erneut.</translation>
        </message>
    </context>
    <context>
        <name>SettingsPageForm.ui</name>
        <message>
            <source>Settings</source>
            <translation>Einstellungen</translation>
        </message>
        <message>
            <source>This Computer</source>
            <translation>Dieser Computer</translation>
        </message>
        <message>
            <source>Computer Name</source>
            <translation>Computername</translation>
        </message>
        <message>
            <source>Reset</source>
            <translation>Zurücksetzen</translation>
        </message>
        <message>
            <source>Copy to Clipboard</source>
            <translation>In die Zwischenablage kopieren</translation>
        </message>
        <message>
            <source>Close</source>
            <translation>Schließen</translation>
        </message>
    </context>
    <context>
        <name>ShutdownPage</name>
        <message>
            <source>The following applications must be closed before the &lt;strong&gt;%1&lt;/strong&gt; update can proceed.</source>
            <translation>Die folgenden Anwendungen müssen geschlossen werden, bevor das Update von &lt;strong&gt;%1&lt;/strong&gt; fortgesetzt werden kann.</translation>
        </message>
        <message>
            <source>Please save your work, close the applications and click 'Quit &amp; Install Update'.</source>
            <translation>Bitte speichern Sie Ihre Arbeit, schließen Sie die Anwendungen und klicken Sie auf 'Beenden und Update installieren'.</translation>
        </message>
        <message>
            <source>Please save your work and close the applications. The update will be installed automatically.</source>
            <translation>Bitte speichern Sie Ihre Arbeit und schließen Sie die Anwendungen. Das Update wird automatisch installiert.</translation>
        </message>
        <message>
            <source>Quit &amp; Install Update</source>
            <translation>Beenden und Update installieren</translation>
        </message>
        <message>
            <source>OK</source>
            <translation>OK</translation>
        </message>
    </context>
    <context>
        <name>ShutdownPageForm.ui</name>
        <message>
            <source>Close Applications to Install Update</source>
            <translation>Anwendungen schließen, um das Update zu installieren</translation>
        </message>
        <message>
            <source>Cancel Update Process</source>
            <translation>Update-Vorgang abbrechen</translation>
        </message>
    </context>
    <context>
        <name>StringConstants</name>
        <message>
            <source>If the problem persists, you can create a diagnostic report to send to &lt;html&gt;&lt;style type="text/css"&gt;&lt;/style&gt;&lt;a href="%1"&gt;Tarvoline Support&lt;/a&gt;&lt;/html&gt;.</source>
            <translation>Wenn das Problem weiterhin besteht, können Sie einen Diagnosebericht erstellen und an den &lt;html&gt;&lt;style type="text/css"&gt;&lt;/style&gt;&lt;a href="%1"&gt;Tarvoline Support&lt;/a&gt;&lt;/html&gt; senden.</translation>
        </message>
    </context>
    <context>
        <name>TLEConnectionErrorPageForm.ui</name>
        <message>
            <source>Tarvoline Dudever Aduriz is Not Responding</source>
            <translation>Tarvoline Dudever Aduriz reagiert nicht</translation>
        </message>
        <message>
            <source>An unknown error occurred while connecting to the Tarvoline Dudever Aduriz.
Please restart your computer and try again.</source>
            <translation>Beim Verbinden mit dem Tarvoline Dudever Aduriz ist ein unbekannter Fehler aufgetreten.
Bitte starten Sie Ihren Computer neu und versuchen Sie es erneut.</translation>
        </message>
        <message>
            <source>Quit</source>
            <translation>Beenden</translation>
        </message>
        <message>
            <source>Create Diagnostic Report</source>
            <translation>Diagnosebericht erstellen</translation>
        </message>
    </context>
    <context>
        <name>TokenExpiredWarningPageForm.ui</name>
        <message>
            <source>You were signed out automatically.</source>
            <translation>Sie wurden automatisch abgemeldet.</translation>
        </message>
        <message>
            <source>An application asked for your account while you were signed out automatically.</source>
            <translation>Eine Anwendung hat Ihr Konto angefordert, während Sie automatisch abgemeldet waren.</translation>
        </message>
        <message>
            <source>Please sign in again to continue.</source>
            <translation>Bitte melden Sie sich erneut an, um fortzufahren.</translation>
        </message>
        <message>
            <source>Sign In...</source>
            <translation>Anmelden...</translation>
        </message>
        <message>
            <source>Dismiss</source>
            <translation>Schließen</translation>
        </message>
        <message>
            <source>We are sorry, we could not complete that action.
Please check your Internet connection or try again.</source>
            <translation>Leider konnte diese Aktion nicht abgeschlossen werden.
Bitte prüfen Sie Ihre Internetverbindung oder versuchen Sie es erneut.</translation>
        </message>
    </context>
    <context>
        <name>UpdateAvailableButton</name>
        <message>
            <source>Click here to install version %1 using the Tarvoline Voverudi Zuvovarur.</source>
            <translation>Klicken Sie hier, um Version %1 mit dem Tarvoline Voverudi Zuvovarur zu installieren.</translation>
        </message>
        <message>
            <source>Click here to find the version %1 installer on the Tarvoline website.</source>
            <translation>Klicken Sie hier, um das Installationsprogramm für Version %1 auf der Tarvoline-Website zu finden.</translation>
        </message>
        <message>
            <source>Version %1 is available.</source>
            <translation>Version %1 ist verfügbar.</translation>
        </message>
        <message>
            <source>Update available</source>
            <translation>Update verfügbar</translation>
        </message>
    </context>
    <context>
        <name>UpdateAvailablePage</name>
        <message>
            <source>Version &lt;strong&gt;%1&lt;/strong&gt; of the &lt;strong&gt;Tarvoline Rirovivoza Vadedar&lt;/strong&gt; is available.</source>
            <translation>Version &lt;strong&gt;%1&lt;/strong&gt; von &lt;strong&gt;Tarvoline Rirovivoza Vadedar&lt;/strong&gt; ist verfügbar.</translation>
        </message>
    </context>
    <context>
        <name>UpdateAvailablePageForm.ui</name>
        <message>
            <source>Restart Tarvoline Voverudi Zuvovarur</source>
            <translation>Tarvoline Voverudi Zuvovarur neu starten</translation>
        </message>
        <message>
            <source>Please quit the separate application &lt;strong&gt;Tarvoline Voverudi Zuvovarur&lt;/strong&gt; and start it again to install the update.</source>
            <translation>Bitte beenden Sie die separate Anwendung &lt;strong&gt;Tarvoline Voverudi Zuvovarur&lt;/strong&gt; und starten Sie sie erneut, um das Update zu installieren.</translation>
        </message>
        <message>
            <source>Dismiss</source>
            <translation>Schließen</translation>
        </message>
    </context>
    <context>
        <name>UserMenuPopup</name>
        <message>
            <source>MyTarvoline...</source>
            <translation>MyTarvoline...</translation>
        </message>
        <message>
            <source>Settings</source>
            <translation>Einstellungen</translation>
        </message>
        <message>
            <source>Create Diagnostic Report</source>
            <translation>Diagnosebericht erstellen</translation>
        </message>
        <message>
            <source>Sign Out</source>
            <translation>Abmelden</translation>
        </message>
    </context>
    <context>
        <name>Tarvoline::Zelk::ZelkServiceMediator</name>
        <message>
            <source>Not signed in</source>
            <translation>Nicht angemeldet</translation>
        </message>
        <message>
            <source>Welcome! To activate %1, please sign in.</source>
            <translation>Willkommen! Bitte melden Sie sich an, um %1 zu aktivieren.</translation>
        </message>
        <message>
            <source>your software</source>
            <translation>Ihre Software</translation>
        </message>
        <message>
            <source>Login successful</source>
            <translation>Anmeldung erfolgreich</translation>
        </message>
        <message>
            <source>You can now close the browser window</source>
            <translation>Sie können das Browserfenster jetzt schließen</translation>
        </message>
        <message>
            <source>All applications have closed.
Please click 'Quit &amp; Install Update'.</source>
            <translation>Alle Anwendungen wurden geschlossen.
Bitte klicken Sie auf 'Beenden und Update installieren'.</translation>
        </message>
        <message>
            <source>All applications have closed.
Your update will be installed.</source>
            <translation>Alle Anwendungen wurden geschlossen.
Ihr Update wird installiert.</translation>
        </message>
        <message>
            <source>Update Installation in Progress</source>
            <translation>Update-Installation läuft</translation>
        </message>
        <message>
            <source>Please close all applications</source>
            <translation>Bitte schließen Sie alle Anwendungen</translation>
        </message>
    </context>
</TS>
