<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="es_ES">
    <context>
        <name>DiagnosticReportSuccessPage</name>
        <message>
            <source>The archive &lt;b&gt;%1&lt;/b&gt; was saved to the Desktop.</source>
            <translation>El archivo &lt;b&gt;%1&lt;/b&gt; se ha guardado en el escritorio.</translation>
        </message>
    </context>
    <context>
        <name>DiagnosticReportSuccessPageForm.ui</name>
        <message>
            <source>Diagnostic Report Created</source>
            <translation>Informe de diagnóstico creado</translation>
        </message>
        <message>
            <source>Dismiss</source>
            <translation>Descartar</translation>
        </message>
        <message>
            <source>Show File Location</source>
            <translation>Mostrar ubicación del archivo</translation>
        </message>
    </context>
    <context>
        <name>HomePage</name>
        <message>
            <source>Signed in: &lt;strong&gt;%1&lt;/strong&gt;</source>
            <translation>Sesión iniciada: &lt;strong&gt;%1&lt;/strong&gt;</translation>
        </message>
    </context>
    <context>
        <name>HomePageForm.ui</name>
        <message>
            <source>Home</source>
            <translation>Inicio</translation>
        </message>
        <message>
            <source>You were signed out automatically. Please sign in again to keep using your applications.</source>
            <translation>Se ha cerrado su sesión automáticamente. Inicie sesión de nuevo para seguir usando sus aplicaciones.</translation>
        </message>
        <message>
            <source>Sign In...</source>
            <translation>Iniciar sesión...</translation>
        </message>
        <message>
            <source>We are sorry, we could not complete that action.
Please check your Internet connection or try again.</source>
            <translation>Lo sentimos, no hemos podido completar esa acción.
Compruebe su conexión a Internet o vuelva a intentarlo.</translation>
        </message>
    </context>
    <context>
        <name>LoadingPageForm.ui</name>
        <message>
            <source>Loading, please wait...</source>
            <translation>Cargando, espere...</translation>
        </message>
    </context>
    <context>
        <name>LoginPageForm.ui</name>
        <message>
            <source>Sign In...</source>
            <translation>Iniciar sesión...</translation>
        </message>
        <message>
            <source>If you do not have an account, you can create one as part of the sign-in process.</source>
            <translation>Si no tiene una cuenta, puede crear una durante el proceso de inicio de sesión.</translation>
        </message>
        <message>
            <source>If you do not see the sign-in form in your browser, click the "Sign In" button again.</source>
            <translation>Si no ve el formulario de inicio de sesión en su navegador, vuelva a hacer clic en el botón "Iniciar sesión".</translation>
        </message>
        <message>
            <source>We are sorry, we could not complete that action.
Please check your Internet connection or try again.</source>
            <translation>Lo sentimos, no hemos podido completar esa acción.
Compruebe su conexión a Internet o vuelva a intentarlo.</translation>
        </message>
    </context>
    <context>
        <name>LogoutPageForm.ui</name>
        <message>
            <source>Confirm Sign-out</source>
            <translation>Confirmar cierre de sesión</translation>
        </message>
        <message>
            <source>Signing out removes your sign-in from this computer. Your applications cannot use your account until you sign in again.</source>
            <translation>Al cerrar la sesión se elimina su inicio de sesión de este ordenador. Sus aplicaciones no podrán usar su cuenta hasta que vuelva a iniciar sesión.</translation>
        </message>
        <message>
            <source>Sign Out</source>
            <translation>Cerrar sesión</translation>
        </message>
        <message>
            <source>Cancel</source>
            <translation>Cancelar</translation>
        </message>
    </context>
    <context>
        <name>MinimumVersionPage</name>
        <message>
            <source>An update to the &lt;strong&gt;Tarvoline Rirovivoza Vadedar&lt;/strong&gt; is required to continue with &lt;strong&gt;%1&lt;/strong&gt;.</source>
            <translation>Se requiere una actualización de &lt;strong&gt;Tarvoline Rirovivoza Vadedar&lt;/strong&gt; para continuar con &lt;strong&gt;%1&lt;/strong&gt;.</translation>
        </message>
    </context>
    <context>
        <name>MinimumVersionPageForm.ui</name>
        <message>
            <source>Update Required</source>
            <translation>Actualización necesaria</translation>
        </message>
        <message>
            <source>Please check the &lt;strong&gt;Tarvoline Voverudi Zuvovarur&lt;/strong&gt; to install the latest updates.</source>
            <translation>Consulte el &lt;strong&gt;Tarvoline Voverudi Zuvovarur&lt;/strong&gt; para instalar las últimas actualizaciones.</translation>
        </message>
        <message>
            <source>Open Website...</source>
            <translation>Abrir sitio web...</translation>
        </message>
        <message>
            <source>Dismiss</source>
            <translation>Descartar</translation>
        </message>
    </context>
    <context>
        <name>NoInternetPageForm.ui</name>
        <message>
            <source>We are sorry, a network problem occurred.</source>
            <translation>Lo sentimos, se ha producido un problema de red.</translation>
        </message>
        <message>
            <source>Our servers could not be reached. Your computer may be offline, or the servers may be unavailable at the moment.</source>
            <translation>No se ha podido acceder a nuestros servidores. Es posible que su ordenador no esté conectado o que los servidores no estén disponibles en este momento.</translation>
        </message>
        <message>
            <source>Please ensure you are connected to the Internet. If the problem persists, please try again later.</source>
            <translation>Asegúrese de estar conectado a Internet. Si el problema persiste, vuelva a intentarlo más tarde.</translation>
        </message>
        <message>
            <source>Quit</source>
            <translation>Salir</translation>
        </message>
        <message>
            <source>Retry</source>
            <translation>Reintentar</translation>
        </message>
        <message>
            <source>We are sorry, we are still not able to contact our servers.
Please ensure you are connected to the Internet and try again.</source>
            <translation>Lo sentimos, todavía no podemos contactar con nuestros servidores.
Asegúrese de estar conectado a Internet y vuelva a intentarlo.</translation>
        </message>
    </context>
    <context>
        <name>SettingsPageForm.ui</name>
        <message>
            <source>Settings</source>
            <translation>Ajustes</translation>
        </message>
        <message>
            <source>This Computer</source>
            <translation>Este ordenador</translation>
        </message>
        <message>
            <source>Computer Name</source>
            <translation>Nombre del ordenador</translation>
        </message>
        <message>
            <source>Reset</source>
            <translation>Restablecer</translation>
        </message>
        <message>
            <source>Copy to Clipboard</source>
            <translation>Copiar al portapapeles</translation>
        </message>
        <message>
            <source>Close</source>
            <translation>Cerrar</translation>
        </message>
    </context>
    <context>
        <name>ShutdownPage</name>
        <message>
            <source>The following applications must be closed before the &lt;strong&gt;%1&lt;/strong&gt; update can proceed.</source>
            <translation>Las siguientes aplicaciones deben cerrarse antes de que pueda continuar la actualización de &lt;strong&gt;%1&lt;/strong&gt;.</translation>
        </message>
        <message>
            <source>Please save your work, close the applications and click 'Quit &amp; Install Update'.</source>
            <translation>Guarde su trabajo, cierre las aplicaciones y haga clic en 'Salir e instalar la actualización'.</translation>
        </message>
        <message>
            <source>Please save your work and close the applications. The update will be installed automatically.</source>
            <translation>Guarde su trabajo y cierre las aplicaciones. La actualización se instalará automáticamente.</translation>
        </message>
        <message>
            <source>Quit &amp; Install Update</source>
            <translation>Salir e instalar la actualización</translation>
        </message>
        <message>
            <source>OK</source>
            <translation>Aceptar</translation>
        </message>
    </context>
    <context>
        <name>ShutdownPageForm.ui</name>
        <message>
            <source>Close Applications to Install Update</source>
            <translation>Cierre las aplicaciones para instalar la actualización</translation>
        </message>
        <message>
            <source>Cancel Update Process</source>
            <translation>Cancelar la actualización</translation>
        </message>
    </context>
    <context>
        <name>StringConstants</name>
        <message>
            <source>If the problem persists, you can create a diagnostic report to send to &lt;html&gt;&lt;style type="text/css"&gt;&lt;/style&gt;&lt;a href="%1"&gt;Tarvoline Support&lt;/a&gt;&lt;/html&gt;.</source>
            <translation>Si el problema persiste, puede crear un informe de diagnóstico y enviarlo al &lt;html&gt;&lt;style type="text/css"&gt;&lt;/style&gt;&lt;a href="%1"&gt;Soporte de Tarvoline&lt;/a&gt;&lt;/html&gt;.</translation>
        </message>
    </context>
    <context>
        <name>TLEConnectionErrorPageForm.ui</name>
        <message>
            <source>Tarvoline Dudever Aduriz is Not Responding</source>
            <translation>Tarvoline Dudever Aduriz no responde</translation>
        </message>
        <message>
            <source>An unknown error occurred while connecting to the Tarvoline Dudever Aduriz.
Please restart your computer and try again.</source>
            <translation>Se ha producido un error desconocido al conectar con Tarvoline Dudever Aduriz.
Reinicie su ordenador y vuelva a intentarlo.</translation>
        </message>
        <message>
            <source>Quit</source>
            <translation>Salir</translation>
        </message>
        <message>
            <source>Create Diagnostic Report</source>
            <translation>Crear informe de diagnóstico</translation>
        </message>
    </context>
    <context>
        <name>TokenExpiredWarningPageForm.ui</name>
        <message>
            <source>You were signed out automatically.</source>
            <translation>Se ha cerrado su sesión automáticamente.</translation>
        </message>
        <message>
            <source>An application asked for your account while you were signed out automatically.</source>
            <translation>Una aplicación ha solicitado su cuenta mientras su sesión estaba cerrada automáticamente.</translation>
        </message>
        <message>
            <source>Please sign in again to continue.</source>
            <translation>Inicie sesión de nuevo para continuar.</translation>
        </message>
        <message>
            <source>Sign In...</source>
            <translation>Iniciar sesión...</translation>
        </message>
        <message>
            <source>Dismiss</source>
            <translation>Descartar</translation>
        </message>
        <message>
            <source>We are sorry, we could not complete that action.
Please check your Internet connection or try again.</source>
            <translation>Lo sentimos, no hemos podido completar esa acción.
Compruebe su conexión a Internet o vuelva a intentarlo.</translation>
        </message>
    </context>
    <context>
        <name>UpdateAvailableButton</name>
        <message>
            <source>Click here to install version %1 using the Tarvoline Voverudi Zuvovarur.</source>
            <translation>Haga clic aquí para instalar la versión %1 con Tarvoline Voverudi Zuvovarur.</translation>
        </message>
        <message>
            <source>Click here to find the version %1 installer on the Tarvoline website.</source>
            <translation>Haga clic aquí para encontrar el instalador de la versión %1 en el sitio web de Tarvoline.</translation>
        </message>
        <message>
            <source>Version %1 is available.</source>
            <translation>La versión %1 está disponible.</translation>
        </message>
        <message>
            <source>Update available</source>
            <translation>Actualización disponible</translation>
        </message>
    </context>
    <context>
        <name>UpdateAvailablePage</name>
        <message>
            <source>Version &lt;strong&gt;%1&lt;/strong&gt; of the &lt;strong&gt;Tarvoline Rirovivoza Vadedar&lt;/strong&gt; is available.</source>
            <translation>La versión &lt;strong&gt;%1&lt;/strong&gt; de &lt;strong&gt;Tarvoline Rirovivoza Vadedar&lt;/strong&gt; está disponible.</translation>
        </message>
    </context>
    <context>
        <name>UpdateAvailablePageForm.ui</name>
        <message>
            <source>Restart Tarvoline Voverudi Zuvovarur</source>
            <translation>Reiniciar Tarvoline Voverudi Zuvovarur</translation>
        </message>
        <message>
            <source>Please quit the separate application &lt;strong&gt;Tarvoline Voverudi Zuvovarur&lt;/strong&gt; and start it again to install the update.</source>
            <translation>Salga de la aplicación independiente &lt;strong&gt;Tarvoline Voverudi Zuvovarur&lt;/strong&gt; y vuelva a iniciarla para instalar la actualización.</translation>
        </message>
        <message>
            <source>Dismiss</source>
            <translation>Descartar</translation>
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
            <translation>Ajustes</translation>
        </message>
        <message>
            <source>Create Diagnostic Report</source>
            <translation>Crear informe de diagnóstico</translation>
        </message>
        <message>
            <source>Sign Out</source>
            <translation>Cerrar sesión</translation>
        </message>
    </context>
    <context>
        <name>Tarvoline::Zelk::ZelkServiceMediator</name>
        <message>
            <source>Not signed in</source>
            <translation>Sesión no iniciada</translation>
        </message>
        <message>
            <source>Welcome! To activate %1, please sign in.</source>
            <translation>¡Bienvenido! Para activar %1, inicie sesión.</translation>
        </message>
        <message>
            <source>your software</source>
            <translation>su software</translation>
        </message>
        <message>
            <source>Login successful</source>
            <translation>Inicio de sesión correcto</translation>
        </message>
        <message>
            <source>You can now close the browser window</source>
            <translation>Ya puede cerrar la ventana del navegador</translation>
        </message>
        <message>
            <source>All applications have closed.
Please click 'Quit &amp; Install Update'.</source>
            <translation>Se han cerrado todas las aplicaciones.
Haga clic en 'Salir e instalar la actualización'.</translation>
        </message>
        <message>
            <source>All applications have closed.
Your update will be installed.</source>
            <translation>Se han cerrado todas las aplicaciones.
Se instalará la actualización.</translation>
        </message>
        <message>
            <source>Update Installation in Progress</source>
            <translation>Instalación de la actualización en curso</translation>
        </message>
        <message>
            <source>Please close all applications</source>
            <translation>Cierre todas las aplicaciones</translation>
        </message>
    </context>
</TS>
