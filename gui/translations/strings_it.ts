<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="it_IT">
    <context>
        <name>DiagnosticReportSuccessPage</name>
        <message>
            <source>The archive &lt;b&gt;%1&lt;/b&gt; was saved to the Desktop.</source>
            <translation>L'archivio &lt;b&gt;%1&lt;/b&gt; è stato salvato sulla scrivania.</translation>
        </message>
    </context>
    <context>
        <name>DiagnosticReportSuccessPageForm.ui</name>
        <message>
            <source>Diagnostic Report Created</source>
            <translation>Rapporto diagnostico creato</translation>
        </message>
        <message>
            <source>Dismiss</source>
            <translation>Ignora</translation>
        </message>
        <message>
            <source>Show File Location</source>
            <translation>Mostra posizione del file</translation>
        </message>
    </context>
    <context>
        <name>HomePage</name>
        <message>
            <source>Signed in: &lt;strong&gt;%1&lt;/strong&gt;</source>
            <translation>Accesso eseguito: &lt;strong&gt;%1&lt;/strong&gt;</translation>
        </message>
    </context>
    <context>
        <name>HomePageForm.ui</name>
        <message>
            <source>Home</source>
            <translation>Home</translation>
        </message>
        <message>
            <source>You were signed out automatically. Please sign in again to keep using your applications.</source>
            <translation>Sei stato disconnesso automaticamente. Accedi di nuovo per continuare a usare le tue applicazioni.</translation>
        </message>
        <message>
            <source>Sign In...</source>
            <translation>Accedi...</translation>
        </message>
        <message>
            <source>We are sorry, we could not complete that action.
Please check your Internet connection or try again.</source>
            <translation>Siamo spiacenti, non è stato possibile completare l'azione.
Controlla la connessione a Internet o riprova.</translation>
        </message>
    </context>
    <context>
        <name>LoadingPageForm.ui</name>
        <message>
            <source>Loading, please wait...</source>
            <translation>Caricamento in corso, attendere...</translation>
        </message>
    </context>
    <context>
        <name>LoginPageForm.ui</name>
        <message>
            <source>Sign In...</source>
            <translation>Accedi...</translation>
        </message>
        <message>
            <source>If you do not have an account, you can create one as part of the sign-in process.</source>
            <translation>Se non hai un account, puoi crearne uno durante la procedura di accesso.</translation>
        </message>
        <message>
            <source>If you do not see the sign-in form in your browser, click the "Sign In" button again.</source>
            <translation>Se il modulo di accesso non compare nel browser, fai di nuovo clic sul pulsante "Accedi".</translation>
        </message>
        <message>
            <source>We are sorry, we could not complete that action.
Please check your Internet connection or try again.</source>
            <translation>Siamo spiacenti, non è stato possibile completare l'azione.
Controlla la connessione a Internet o riprova.</translation>
        </message>
    </context>
    <context>
        <name>LogoutPageForm.ui</name>
        <message>
            <source>Confirm Sign-out</source>
            <translation>Conferma disconnessione</translation>
        </message>
        <message>
            <source>Signing out removes your sign-in from this computer. Your applications cannot use your account until you sign in again.</source>
            <translation>La disconnessione rimuove l'accesso da questo computer. Le tue applicazioni non potranno usare il tuo account finché non accederai di nuovo.</translation>
        </message>
        <message>
            <source>Sign Out</source>
            <translation>Disconnetti</translation>
        </message>
        <message>
            <source>Cancel</source>
            <translation>Annulla</translation>
        </message>
    </context>
    <context>
        <name>MinimumVersionPage</name>
        <message>
            <source>An update to the &lt;strong&gt;Tarvoline Rirovivoza Vadedar&lt;/strong&gt; is required to continue with &lt;strong&gt;%1&lt;/strong&gt;.</source>
            <translation>Per continuare con &lt;strong&gt;%1&lt;/strong&gt; è necessario un aggiornamento di &lt;strong&gt;Tarvoline Rirovivoza Vadedar&lt;/strong&gt;.</translation>
        </message>
    </context>
    <context>
        <name>MinimumVersionPageForm.ui</name>
        <message>
            <source>Update Required</source>
            <translation>Aggiornamento necessario</translation>
        </message>
        <message>
            <source>Please check the &lt;strong&gt;Tarvoline Voverudi Zuvovarur&lt;/strong&gt; to install the latest updates.</source>
            <translation>Controlla il &lt;strong&gt;Tarvoline Voverudi Zuvovarur&lt;/strong&gt; per installare gli aggiornamenti più recenti.</translation>
        </message>
        <message>
            <source>Open Website...</source>
            <translation>Apri sito web...</translation>
        </message>
        <message>
            <source>Dismiss</source>
            <translation>Ignora</translation>
        </message>
    </context>
    <context>
        <name>NoInternetPageForm.ui</name>
        <message>
            <source>We are sorry, a network problem occurred.</source>
            <translation>Siamo spiacenti, si è verificato un problema di rete.</translation>
        </message>
        <message>
            <source>Our servers could not be reached. Your computer may be offline, or the servers may be unavailable at the moment.</source>
            <translation>Non è stato possibile raggiungere i nostri server. Il computer potrebbe essere offline oppure i server potrebbero non essere al momento disponibili.</translation>
        </message>
        <message>
            <source>Please ensure you are connected to the Internet. If the problem persists, please try again later.</source>
            <translation>Assicurati di essere connesso a Internet. Se il problema persiste, riprova più tardi.</translation>
        </message>
        <message>
            <source>Quit</source>
            <translation>Esci</translation>
        </message>
        <message>
            <source>Retry</source>
            <translation>Riprova</translation>
        </message>
        <message>
            <source>We are sorry, we are still not able to contact our servers.
Please ensure you are connected to the Internet and try again.</source>
            <translation>Siamo spiacenti, non è ancora possibile contattare i nostri server.
Assicurati di essere connesso a Internet e riprova.</translation>
        </message>
    </context>
    <context>
        <name>SettingsPageForm.ui</name>
        <message>
            <source>Settings</source>
            <translation>Impostazioni</translation>
        </message>
        <message>
            <source>This Computer</source>
            <translation>Questo computer</translation>
        </message>
        <message>
            <source>Computer Name</source>
            <translation>Nome del computer</translation>
        </message>
        <message>
            <source>Reset</source>
            <translation>Ripristina</translation>
        </message>
        <message>
            <source>Copy to Clipboard</source>
            <translation>Copia negli appunti</translation>
        </message>
        <message>
            <source>Close</source>
            <translation>Chiudi</translation>
        </message>
    </context>
    <context>
        <name>ShutdownPage</name>
        <message>
            <source>The following applications must be closed before the &lt;strong&gt;%1&lt;/strong&gt; update can proceed.</source>
            <translation>Le seguenti applicazioni devono essere chiuse prima che l'aggiornamento di &lt;strong&gt;%1&lt;/strong&gt; possa proseguire.</translation>
        </message>
        <message>
            <source>Please save your work, close the applications and click 'Quit &amp; Install Update'.</source>
            <translation>Salva il tuo lavoro, chiudi le applicazioni e fai clic su 'Esci e installa l'aggiornamento'.</translation>
        </message>
        <message>
            <source>Please save your work and close the applications. The update will be installed automatically.</source>
            <translation>Salva il tuo lavoro e chiudi le applicazioni. L'aggiornamento verrà installato automaticamente.</translation>
        </message>
        <message>
            <source>Quit &amp; Install Update</source>
            <translation>Esci e installa l'aggiornamento</translation>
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
            <translation>Chiudi le applicazioni per installare l'aggiornamento</translation>
        </message>
        <message>
            <source>Cancel Update Process</source>
            <translation>Annulla l'aggiornamento</translation>
        </message>
    </context>
    <context>
        <name>StringConstants</name>
        <message>
            <source>If the problem persists, you can create a diagnostic report to send to &lt;html&gt;&lt;style type="text/css"&gt;&lt;/style&gt;&lt;a href="%1"&gt;Tarvoline Support&lt;/a&gt;&lt;/html&gt;.</source>
            <translation>Se il problema persiste, puoi creare un rapporto diagnostico da inviare al &lt;html&gt;&lt;style type="text/css"&gt;&lt;/style&gt;&lt;a href="%1"&gt;supporto Tarvoline&lt;/a&gt;&lt;/html&gt;.</translation>
        </message>
    </context>
    <context>
        <name>TLEConnectionErrorPageForm.ui</name>
        <message>
            <source>Tarvoline Dudever Aduriz is Not Responding</source>
            <translation>Tarvoline Dudever Aduriz non risponde</translation>
        </message>
        <message>
            <source>An unknown error occurred while connecting to the Tarvoline Dudever Aduriz.
Please restart your computer and try again.</source>
            <translation>Si è verificato un errore sconosciuto durante la connessione a Tarvoline Dudever Aduriz.
Riavvia il computer e riprova.</translation>
        </message>
        <message>
            <source>Quit</source>
            <translation>Esci</translation>
        </message>
        <message>
            <source>Create Diagnostic Report</source>
            <translation>Crea rapporto diagnostico</translation>
        </message>
    </context>
    <context>
        <name>TokenExpiredWarningPageForm.ui</name>
        <message>
            <source>You were signed out automatically.</source>
            <translation>Sei stato disconnesso automaticamente.</translation>
        </message>
        <message>
            <source>An application asked for your account while you were signed out automatically.</source>
            <translation>Un'applicazione ha richiesto il tuo account mentre eri disconnesso automaticamente.</translation>
        </message>
        <message>
            <source>Please sign in again to continue.</source>
            <translation>Accedi di nuovo per continuare.</translation>
        </message>
        <message>
            <source>Sign In...</source>
            <translation>Accedi...</translation>
        </message>
        <message>
            <source>Dismiss</source>
            <translation>Ignora</translation>
        </message>
        <message>
            <source>We are sorry, we could not complete that action.
Please check your Internet connection or try again.</source>
            <translation>Siamo spiacenti, non è stato possibile completare l'azione.
Controlla la connessione a Internet o riprova.</translation>
        </message>
    </context>
    <context>
        <name>UpdateAvailableButton</name>
        <message>
            <source>Click here to install version %1 using the Tarvoline Voverudi Zuvovarur.</source>
            <translation>Fai clic qui per installare la versione %1 con Tarvoline Voverudi Zuvovarur.</translation>
        </message>
        <message>
            <source>Click here to find the version %1 installer on the Tarvoline website.</source>
            <translation>Fai clic qui per trovare il programma di installazione della versione %1 sul sito web di Tarvoline.</translation>
        </message>
        <message>
            <source>Version %1 is available.</source>
            <translation>La versione %1 è disponibile.</translation>
        </message>
        <message>
            <source>Update available</source>
            <translation>Aggiornamento disponibile</translation>
        </message>
    </context>
    <context>
        <name>UpdateAvailablePage</name>
        <message>
            <source>Version &lt;strong&gt;%1&lt;/strong&gt; of the &lt;strong&gt;Tarvoline Rirovivoza Vadedar&lt;/strong&gt; is available.</source>
            <translation>La versione &lt;strong&gt;%1&lt;/strong&gt; di &lt;strong&gt;Tarvoline Rirovivoza Vadedar&lt;/strong&gt; è disponibile.</translation>
        </message>
    </context>
    <context>
        <name>UpdateAvailablePageForm.ui</name>
        <message>
            <source>Restart Tarvoline Voverudi Zuvovarur</source>
            <translation>Riavvia Tarvoline Voverudi Zuvovarur</translation>
        </message>
        <message>
            <source>Please quit the separate application &lt;strong&gt;Tarvoline Voverudi Zuvovarur&lt;/strong&gt; and start it again to install the update.</source>
            <translation>Esci dall'applicazione separata &lt;strong&gt;Tarvoline Voverudi Zuvovarur&lt;/strong&gt; e riavviala per installare l'aggiornamento.</translation>
        </message>
        <message>
            <source>Dismiss</source>
            <translation>Ignora</translation>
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
            <translation>Impostazioni</translation>
        </message>
        <message>
            <source>Create Diagnostic Report</source>
            <translation>Crea rapporto diagnostico</translation>
        </message>
        <message>
            <source>Sign Out</source>
            <translation>Disconnetti</translation>
        </message>
    </context>
    <context>
        <name>Tarvoline::Zelk::ZelkServiceMediator</name>
        <message>
            <source>Not signed in</source>
            <translation>Accesso non eseguito</translation>
        </message>
        <message>
            <source>Welcome! To activate %1, please sign in.</source>
            <translation>Benvenuto! Per attivare %1, accedi.</translation>
        </message>
        <message>
            <source>your software</source>
            <translation>il tuo software</translation>
        </message>
        <message>
            <source>Login successful</source>
            <translation>Accesso riuscito</translation>
        </message>
        <message>
            <source>You can now close the browser window</source>
            <translation>Ora puoi chiudere la finestra del browser</translation>
        </message>
        <message>
            <source>All applications have closed.
Please click 'Quit &amp; Install Update'.</source>
            <translation>Tutte le applicazioni sono state chiuse.
Fai clic su 'Esci e installa l'aggiornamento'.</translation>
        </message>
        <message>
            <source>All applications have closed.
Your update will be installed.</source>
            <translation>Tutte le applicazioni sono state chiuse.
L'aggiornamento verrà installato.</translation>
        </message>
        <message>
            <source>Update Installation in Progress</source>
            <translation>Installazione dell'aggiornamento in corso</translation>
        </message>
        <message>
            <source>Please close all applications</source>
            <translation>Chiudi tutte le applicazioni</translation>
        </message>
    </context>
</TS>
