<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="pt_BR">
    <context>
        <name>DiagnosticReportSuccessPage</name>
        <message>
            <source>The archive &lt;b&gt;%1&lt;/b&gt; was saved to the Desktop.</source>
            <translation>O arquivo &lt;b&gt;%1&lt;/b&gt; foi salvo na área de trabalho.</translation>
        </message>
    </context>
    <context>
        <name>DiagnosticReportSuccessPageForm.ui</name>
        <message>
            <source>Diagnostic Report Created</source>
            <translation>Relatório de diagnóstico criado</translation>
        </message>
        <message>
            <source>Dismiss</source>
            <translation>Dispensar</translation>
        </message>
        <message>
            <source>Show File Location</source>
            <translation>Mostrar local do arquivo</translation>
        </message>
    </context>
    <context>
        <name>HomePage</name>
        <message>
            <source>Signed in: &lt;strong&gt;%1&lt;/strong&gt;</source>
            <translation>Conectado: &lt;strong&gt;%1&lt;/strong&gt;</translation>
        </message>
    </context>
    <context>
        <name>HomePageForm.ui</name>
        <message>
            <source>Home</source>
            <translation>Início</translation>
        </message>
        <message>
            <source>You were signed out automatically. Please sign in again to keep using your applications.</source>
            <translation>Você foi desconectado automaticamente. Entre novamente para continuar usando seus aplicativos.</translation>
        </message>
        <message>
            <source>Sign In...</source>
            <translation>Entrar...</translation>
        </message>
        <message>
            <source>We are sorry, we could not complete that action.
Please check your Internet connection or try again.</source>
            <translation>Desculpe, não foi possível concluir essa ação.
Verifique sua conexão com a Internet ou tente novamente.</translation>
        </message>
    </context>
    <context>
        <name>LoadingPageForm.ui</name>
        <message>
            <source>Loading, please wait...</source>
            <translation>Carregando, aguarde...</translation>
        </message>
    </context>
    <context>
        <name>LoginPageForm.ui</name>
        <message>
            <source>Sign In...</source>
            <translation>Entrar...</translation>
        </message>
        <message>
            <source>If you do not have an account, you can create one as part of the sign-in process.</source>
            <translation>Se você não tem uma conta, pode criar uma durante o processo de login.</translation>
        </message>
        <message>
            <source>If you do not see the sign-in form in your browser, click the "Sign In" button again.</source>
            <translation>Se o formulário de login não aparecer no seu navegador, clique novamente no botão "Entrar".</translation>
        </message>
        <message>
            <source>We are sorry, we could not complete that action.
Please check your Internet connection or try again.</source>
            <translation>Desculpe, não foi possível concluir essa ação.
Verifique sua conexão com a Internet ou tente novamente.</translation>
        </message>
    </context>
    <context>
        <name>LogoutPageForm.ui</name>
        <message>
            <source>Confirm Sign-out</source>
            <translation>Confirmar saída</translation>
        </message>
        <message>
            <source>Signing out removes your sign-in from this computer. Your applications cannot use your account until you sign in again.</source>
            <translation>Sair remove seu login deste computador. Seus aplicativos não poderão usar sua conta até que você entre novamente.</translation>
        </message>
        <message>
            <source>Sign Out</source>
            <translation>Sair</translation>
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
            <translation>É necessária uma atualização do &lt;strong&gt;Tarvoline Rirovivoza Vadedar&lt;/strong&gt; para continuar com &lt;strong&gt;%1&lt;/strong&gt;.</translation>
        </message>
    </context>
    <context>
        <name>MinimumVersionPageForm.ui</name>
        <message>
            <source>Update Required</source>
            <translation>Atualização necessária</translation>
        </message>
        <message>
            <source>Please check the &lt;strong&gt;Tarvoline Voverudi Zuvovarur&lt;/strong&gt; to install the latest updates.</source>
            <translation>Verifique o &lt;strong&gt;Tarvoline Voverudi Zuvovarur&lt;/strong&gt; para instalar as atualizações mais recentes.</translation>
        </message>
        <message>
            <source>Open Website...</source>
            <translation>Abrir site...</translation>
        </message>
        <message>
            <source>Dismiss</source>
            <translation>Dispensar</translation>
        </message>
    </context>
    <context>
        <name>NoInternetPageForm.ui</name>
        <message>
            <source>We are sorry, a network problem occurred.</source>
            <translation>Desculpe, ocorreu um problema de rede.</translation>
        </message>
        <message>
            <source>Our servers could not be reached. Your computer may be offline, or the servers may be unavailable at the moment.</source>
            <translation>Não foi possível acessar nossos servidores. Seu computador pode estar offline, ou os servidores podem estar indisponíveis no momento.</translation>
        </message>
        <message>
            <source>Please ensure you are connected to the Internet. If the problem persists, please try again later.</source>
            <translation>Verifique se você está conectado à Internet. Se o problema persistir, tente novamente mais tarde.</translation>
        </message>
        <message>
            <source>Quit</source>
            <translation>Sair</translation>
        </message>
        <message>
            <source>Retry</source>
            <translation>Tentar novamente</translation>
        </message>
        <message>
            <source>We are sorry, we are still not able to contact our servers.
Please ensure you are connected to the Internet and try again.</source>
            <translation>Desculpe, ainda não conseguimos contatar nossos servidores.
Verifique se você está conectado à Internet e tente novamente.</translation>
        </message>
    </context>
    <context>
        <name>SettingsPageForm.ui</name>
        <message>
            <source>Settings</source>
            <translation>Configurações</translation>
        </message>
        <message>
            <source>This Computer</source>
            <translation>Este computador</translation>
        </message>
        <message>
            <source>Computer Name</source>
            <translation>Nome do computador</translation>
        </message>
        <message>
            <source>Reset</source>
            <translation>Redefinir</translation>
        </message>
        <message>
            <source>Copy to Clipboard</source>
            <translation>Copiar para a área de transferência</translation>
        </message>
        <message>
            <source>Close</source>
            <translation>Fechar</translation>
        </message>
    </context>
    <context>
        <name>ShutdownPage</name>
        <message>
            <source>The following applications must be closed before the &lt;strong&gt;%1&lt;/strong&gt; update can proceed.</source>
            <translation>Os seguintes aplicativos devem ser fechados antes que a atualização do &lt;strong&gt;%1&lt;/strong&gt; possa continuar.</translation>
        </message>
        <message>
            <source>Please save your work, close the applications and click 'Quit &amp; Install Update'.</source>
            <translation>Salve seu trabalho, feche os aplicativos e clique em 'Sair e instalar atualização'.</translation>
        </message>
        <message>
            <source>Please save your work and close the applications. The update will be installed automatically.</source>
            <translation>Salve seu trabalho e feche os aplicativos. A atualização será instalada automaticamente.</translation>
        </message>
        <message>
            <source>Quit &amp; Install Update</source>
            <translation>Sair e instalar atualização</translation>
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
            <translation>Feche os aplicativos para instalar a atualização</translation>
        </message>
        <message>
            <source>Cancel Update Process</source>
            <translation>Cancelar processo de atualização</translation>
        </message>
    </context>
    <context>
        <name>StringConstants</name>
        <message>
            <source>If the problem persists, you can create a diagnostic report to send to &lt;html&gt;&lt;style type="text/css"&gt;&lt;/style&gt;&lt;a href="%1"&gt;Tarvoline Support&lt;/a&gt;&lt;/html&gt;.</source>
            <translation>Se o problema persistir, você pode criar um relatório de diagnóstico para enviar ao &lt;html&gt;&lt;style type="text/css"&gt;&lt;/style&gt;&lt;a href="%1"&gt;Suporte Tarvoline&lt;/a&gt;&lt;/html&gt;.</translation>
        </message>
    </context>
    <context>
        <name>TLEConnectionErrorPageForm.ui</name>
        <message>
            <source>Tarvoline Dudever Aduriz is Not Responding</source>
            <translation>O Tarvoline Dudever Aduriz não está respondendo</translation>
        </message>
        <message>
            <source>An unknown error occurred while connecting to the Tarvoline Dudever Aduriz.
Please restart your computer and try again.</source>
            <translation>Ocorreu um erro desconhecido ao conectar ao Tarvoline Dudever Aduriz.
Reinicie o computador e tente novamente.</translation>
        </message>
        <message>
            <source>Quit</source>
            <translation>Sair</translation>
        </message>
        <message>
            <source>Create Diagnostic Report</source>
            <translation>Criar relatório de diagnóstico</translation>
        </message>
    </context>
    <context>
        <name>TokenExpiredWarningPageForm.ui</name>
        <message>
            <source>You were signed out automatically.</source>
            <translation>Você foi desconectado automaticamente.</translation>
        </message>
        <message>
            <source>An application asked for your account while you were signed out automatically.</source>
            <translation>Um aplicativo solicitou sua conta enquanto você estava desconectado automaticamente.</translation>
        </message>
        <message>
            <source>Please sign in again to continue.</source>
            <translation>Entre novamente para continuar.</translation>
        </message>
        <message>
            <source>Sign In...</source>
            <translation>Entrar...</translation>
        </message>
        <message>
            <source>Dismiss</source>
            <translation>Dispensar</translation>
        </message>
        <message>
            <source>We are sorry, we could not complete that action.
Please check your Internet connection or try again.</source>
            <translation>Desculpe, não foi possível concluir essa ação.
Verifique sua conexão com a Internet ou tente novamente.</translation>
        </message>
    </context>
    <context>
        <name>UpdateAvailableButton</name>
        <message>
            <source>Click here to install version %1 using the Tarvoline Voverudi Zuvovarur.</source>
            <translation>Clique aqui para instalar a versão %1 usando o Tarvoline Voverudi Zuvovarur.</translation>
        </message>
        <message>
            <source>Click here to find the version %1 installer on the Tarvoline website.</source>
            <translation>Clique aqui para encontrar o instalador da versão %1 no site da Tarvoline.</translation>
        </message>
        <message>
            <source>Version %1 is available.</source>
            <translation>A versão %1 está disponível.</translation>
        </message>
        <message>
            <source>Update available</source>
            <translation>Atualização disponível</translation>
        </message>
    </context>
    <context>
        <name>UpdateAvailablePage</name>
        <message>
            <source>Version &lt;strong&gt;%1&lt;/strong&gt; of the &lt;strong&gt;Tarvoline Rirovivoza Vadedar&lt;/strong&gt; is available.</source>
            <translation>A versão &lt;strong&gt;%1&lt;/strong&gt; do &lt;strong&gt;Tarvoline Rirovivoza Vadedar&lt;/strong&gt; está disponível.</translation>
        </message>
    </context>
    <context>
        <name>UpdateAvailablePageForm.ui</name>
        <message>
            <source>Restart Tarvoline Voverudi Zuvovarur</source>
            <translation>Reiniciar o Tarvoline Voverudi Zuvovarur</translation>
        </message>
        <message>
            <source>Please quit the separate application &lt;strong&gt;Tarvoline Voverudi Zuvovarur&lt;/strong&gt; and start it again to install the update.</source>
            <translation>Feche o aplicativo separado &lt;strong&gt;Tarvoline Voverudi Zuvovarur&lt;/strong&gt; e inicie-o novamente para instalar a atualização.</translation>
        </message>
        <message>
            <source>Dismiss</source>
            <translation>Dispensar</translation>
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
            <translation>Configurações</translation>
        </message>
        <message>
            <source>Create Diagnostic Report</source>
            <translation>Criar relatório de diagnóstico</translation>
        </message>
        <message>
            <source>Sign Out</source>
            <translation>Sair</translation>
        </message>
    </context>
    <context>
        <name>Tarvoline::Zelk::ZelkServiceMediator</name>
        <message>
            <source>Not signed in</source>
            <translation>Não conectado</translation>
        </message>
        <message>
            <source>Welcome! To activate %1, please sign in.</source>
            <translation>Bem-vindo! Para ativar %1, entre na sua conta.</translation>
        </message>
        <message>
            <source>your software</source>
            <translation>seu software</translation>
        </message>
        <message>
            <source>Login successful</source>
            <translation>Login realizado com sucesso</translation>
        </message>
        <message>
            <source>You can now close the browser window</source>
            <translation>Agora você pode fechar a janela do navegador</translation>
        </message>
        <message>
            <source>All applications have closed.
Please click 'Quit &amp; Install Update'.</source>
            <translation>Todos os aplicativos foram fechados.
Clique em 'Sair e instalar atualização'.</translation>
        </message>
        <message>
            <source>All applications have closed.
Your update will be installed.</source>
            <translation>Todos os aplicativos foram fechados.
Sua atualização será instalada.</translation>
        </message>
        <message>
            <source>Update Installation in Progress</source>
            <translation>Instalação da atualização em andamento</translation>
        </message>
        <message>
            <source>Please close all applications</source>
            <translation>Feche todos os aplicativos</translation>
        </message>
    </context>
</TS>
