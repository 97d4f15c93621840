<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="zh_CN">
    <context>
        <name>DiagnosticReportSuccessPage</name>
        <message>
            <source>The archive &lt;b&gt;%1&lt;/b&gt; was saved to the Desktop.</source>
            <translation>归档 &lt;b&gt;%1&lt;/b&gt; 已保存到桌面。</translation>
        </message>
    </context>
    <context>
        <name>DiagnosticReportSuccessPageForm.ui</name>
        <message>
            <source>Diagnostic Report Created</source>
            <translation>诊断报告已创建</translation>
        </message>
        <message>
            <source>Dismiss</source>
            <translation>关闭</translation>
        </message>
        <message>
            <source>Show File Location</source>
            <translation>显示文件位置</translation>
        </message>
    </context>
    <context>
        <name>HomePage</name>
        <message>
            <source>Signed in: &lt;strong&gt;%1&lt;/strong&gt;</source>
            <translation>已登录：&lt;strong&gt;%1&lt;/strong&gt;</translation>
        </message>
    </context>
    <context>
        <name>HomePageForm.ui</name>
        <message>
            <source>Home</source>
            <translation>主页</translation>
        </message>
        <message>
            <source>You were signed out automatically. Please sign in again to keep using your applications.</source>
            <translation>您已被自动注销。请重新登录以继续使用您的应用程序。</translation>
        </message>
        <message>
            <source>Sign In...</source>
            <translation>登录...</translation>
        </message>
        <message>
            <source>We are sorry, we could not complete that action.
Please check your Internet connection or try again.</source>
            <translation>抱歉，无法完成该操作。
请检查您的互联网连接或重试。</translation>
        </message>
    </context>
    <context>
        <name>LoadingPageForm.ui</name>
        <message>
            <source>Loading, please wait...</source>
            <translation>正在加载，请稍候...</translation>
        </message>
    </context>
    <context>
        <name>LoginPageForm.ui</name>
        <message>
            <source>Sign In...</source>
            <translation>登录...</translation>
        </message>
        <message>
            <source>If you do not have an account, you can create one as part of the sign-in process.</source>
            <translation>如果您还没有帐户，可以在登录过程中创建一个。</translation>
        </message>
        <message>
            <source>If you do not see the sign-in form in your browser, click the "Sign In" button again.</source>
            <translation>如果您在浏览器中没有看到登录表单，请再次点击“登录”按钮。</translation>
        </message>
        <message>
            <source>We are sorry, we could not complete that action.
Please check your Internet connection or try again.</source>
            <translation>抱歉，无法完成该操作。
请检查您的互联网连接或重试。</translation>
        </message>
    </context>
    <context>
        <name>LogoutPageForm.ui</name>
        <message>
            <source>Confirm Sign-out</source>
            <translation>确认注销</translation>
        </message>
        <message>
            <source>Signing out removes your sign-in from this computer. Your applications cannot use your account until you sign in again.</source>
            <translation>注销会从此计算机中移除您的登录信息。在您重新登录之前，您的应用程序将无法使用您的帐户。</translation>
        </message>
        <message>
            <source>Sign Out</source>
            <translation>注销</translation>
        </message>
        <message>
            <source>Cancel</source>
            <translation>取消</translation>
        </message>
    </context>
    <context>
        <name>MinimumVersionPage</name>
        <message>
            <source>An update to the &lt;strong&gt;Tarvoline Rirovivoza Vadedar&lt;/strong&gt; is required to continue with &lt;strong&gt;%1&lt;/strong&gt;.</source>
            <translation>需要更新 &lt;strong&gt;Tarvoline Rirovivoza Vadedar&lt;/strong&gt; 才能继续使用 &lt;strong&gt;%1&lt;/strong&gt;。</translation>
        </message>
    </context>
    <context>
        <name>MinimumVersionPageForm.ui</name>
        <message>
            <source>Update Required</source>
            <translation>需要更新</translation>
        </message>
        <message>
            <source>Please check the &lt;strong&gt;Tarvoline Voverudi Zuvovarur&lt;/strong&gt; to install the latest updates.</source>
            <translation>请查看 &lt;strong&gt;Tarvoline Voverudi Zuvovarur&lt;/strong&gt; 以安装最新更新。</translation>
        </message>
        <message>
            <source>Open Website...</source>
            <translation>打开网站...</translation>
        </message>
        <message>
            <source>Dismiss</source>
            <translation>关闭</translation>
        </message>
    </context>
    <context>
        <name>NoInternetPageForm.ui</name>
        <message>
            <source>We are sorry, a network problem occurred.</source>
            <translation>抱歉，出现了网络问题。</translation>
        </message>
        <message>
            <source>Our servers could not be reached. Your computer may be offline, or the servers may be unavailable at the moment.</source>
            <translation>无法连接到我们的服务器。您的计算机可能处于离线状态，或者服务器暂时不可用。</translation>
        </message>
        <message>
            <source>Please ensure you are connected to the Internet. If the problem persists, please try again later.</source>
            <translation>请确保您已连接到互联网。如果问题仍然存在，请稍后重试。</translation>
        </message>
        <message>
            <source>Quit</source>
            <translation>退出</translation>
        </message>
        <message>
            <source>Retry</source>
            <translation>重试</translation>
        </message>
        <message>
            <source>We are sorry, we are still not able to contact our servers.
Please ensure you are connected to the Internet and try again.</source>
            <translation>抱歉，我们仍然无法连接到服务器。
请确保您已连接到互联网，然后重试。</translation>
        </message>
    </context>
    <context>
        <name>SettingsPageForm.ui</name>
        <message>
            <source>Settings</source>
            <translation>设置</translation>
        </message>
        <message>
            <source>This Computer</source>
            <translation>此计算机</translation>
        </message>
        <message>
            <source>Computer Name</source>
            <translation>计算机名称</translation>
        </message>
        <message>
            <source>Reset</source>
            <translation>重置</translation>
        </message>
        <message>
            <source>Copy to Clipboard</source>
            <translation>复制到剪贴板</translation>
        </message>
        <message>
            <source>Close</source>
            <translation>关闭</translation>
        </message>
    </context>
    <context>
        <name>ShutdownPage</name>
        <message>
            <source>The following applications must be closed before the &lt;strong&gt;%1&lt;/strong&gt; update can proceed.</source>
            <translation>必须先关闭以下应用程序，&lt;strong&gt;%1&lt;/strong&gt; 更新才能继续。</translation>
        </message>
        <message>
            <source>Please save your work, close the applications and click 'Quit &amp; Install Update'.</source>
            <translation>请保存您的工作，关闭这些应用程序，然后点击“退出并安装更新”。</translation>
        </message>
        <message>
            <source>Please save your work and close the applications. The update will be installed automatically.</source>
            <translation>请保存您的工作并关闭这些应用程序。更新将自动安装。</translation>
        </message>
        <message>
            <source>Quit &amp; Install Update</source>
            <translation>退出并安装更新</translation>
        </message>
        <message>
            <source>OK</source>
            <translation>确定</translation>
        </message>
    </context>
    <context>
        <name>ShutdownPageForm.ui</name>
        <message>
            <source>Close Applications to Install Update</source>
            <translation>关闭应用程序以安装更新</translation>
        </message>
        <message>
            <source>Cancel Update Process</source>
            <translation>取消更新过程</translation>
        </message>
    </context>
    <context>
        <name>StringConstants</name>
        <message>
            <source>If the problem persists, you can create a diagnostic report to send to &lt;html&gt;&lt;style type="text/css"&gt;&lt;/style&gt;&lt;a href="%1"&gt;Tarvoline Support&lt;/a&gt;&lt;/html&gt;.</source>
            <translation>如果问题仍然存在，您可以创建诊断报告并发送给 &lt;html&gt;&lt;style type="text/css"&gt;&lt;/style&gt;&lt;a href="%1"&gt;Tarvoline 支持&lt;/a&gt;&lt;/html&gt;。</translation>
        </message>
    </context>
    <context>
        <name>TLEConnectionErrorPageForm.ui</name>
        <message>
            <source>Tarvoline Dudever Aduriz is Not Responding</source>
            <translation>Tarvoline Dudever Aduriz 没有响应</translation>
        </message>
        <message>
            <source>An unknown error occurred while connecting to the Tarvoline Dudever Aduriz.
Please restart your computer and try again.</source>
            <translation>连接 Tarvoline Dudever Aduriz 时发生未知错误。
请重新启动计算机，然后重试。</translation>
        </message>
        <message>
            <source>Quit</source>
            <translation>退出</translation>
        </message>
        <message>
            <source>Create Diagnostic Report</source>
            <translation>创建诊断报告</translation>
        </message>
    </context>
    <context>
        <name>TokenExpiredWarningPageForm.ui</name>
        <message>
            <source>You were signed out automatically.</source>
            <translation>您已被自动注销。</translation>
        </message>
        <message>
            <source>An application asked for your account while you were signed out automatically.</source>
            <translation>在您被自动注销期间，有应用程序请求使用您的帐户。</translation>
        </message>
        <message>
            <source>Please sign in again to continue.</source>
            <translation>请重新登录以继续。</translation>
        </message>
        <message>
            <source>Sign In...</source>
            <translation>登录...</translation>
        </message>
        <message>
            <source>Dismiss</source>
            <translation>关闭</translation>
        </message>
        <message>
            <source>We are sorry, we could not complete that action.
Please check your Internet connection or try again.</source>
            <translation>抱歉，无法完成该操作。
请检查您的互联网连接或重试。</translation>
        </message>
    </context>
    <context>
        <name>UpdateAvailableButton</name>
        <message>
            <source>Click here to install version %1 using the Tarvoline Voverudi Zuvovarur.</source>
            <translation>点击此处使用 Tarvoline Voverudi Zuvovarur 安装版本 %1。</translation>
        </message>
        <message>
            <source>Click here to find the version %1 installer on the Tarvoline website.</source>
            <translation>点击此处在 Tarvoline 网站上查找版本 %1 的安装程序。</translation>
        </message>
        <message>
            <source>Version %1 is available.</source>
            <translation>版本 %1 已可用。</translation>
        </message>
        <message>
            <source>Update available</source>
            <translation>有可用更新</translation>
        </message>
    </context>
    <context>
        <name>UpdateAvailablePage</name>
        <message>
            <source>Version &lt;strong&gt;%1&lt;/strong&gt; of the &lt;strong&gt;Tarvoline Rirovivoza Vadedar&lt;/strong&gt; is available.</source>
            <translation>&lt;strong&gt;Tarvoline Rirovivoza Vadedar&lt;/strong&gt; 的版本 &lt;strong&gt;%1&lt;/strong&gt; 已可用。</translation>
        </message>
    </context>
    <context>
        <name>UpdateAvailablePageForm.ui</name>
        <message>
            <source>Restart Tarvoline Voverudi Zuvovarur</source>
            <translation>重新启动 Tarvoline Voverudi Zuvovarur</translation>
        </message>
        <message>
            <source>Please quit the separate application &lt;strong&gt;Tarvoline Voverudi Zuvovarur&lt;/strong&gt; and start it again to install the update.</source>
            <translation>请退出独立的应用程序 &lt;strong&gt;Tarvoline Voverudi Zuvovarur&lt;/strong&gt;，然后重新启动它以安装更新。</translation>
        </message>
        <message>
            <source>Dismiss</source>
            <translation>关闭</translation>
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
            <translation>设置</translation>
        </message>
        <message>
            <source>Create Diagnostic Report</source>
            <translation>创建诊断报告</translation>
        </message>
        <message>
            <source>Sign Out</source>
            <translation>注销</translation>
        </message>
    </context>
    <context>
        <name>Tarvoline::Zelk::ZelkServiceMediator</name>
        <message>
            <source>Not signed in</source>
            <translation>未登录</translation>
        </message>
        <message>
            <source>Welcome! To activate %1, please sign in.</source>
            <translation>欢迎！要激活%1，请登录。</translation>
        </message>
        <message>
            <source>your software</source>
            <translation>您的软件</translation>
        </message>
        <message>
            <source>Login successful</source>
            <translation>登录成功</translation>
        </message>
        <message>
            <source>You can now close the browser window</source>
            <translation>您现在可以关闭浏览器窗口</translation>
        </message>
        <message>
            <source>All applications have closed.
Please click 'Quit &amp; Install Update'.</source>
            <translation>所有应用程序均已关闭。
请点击“退出并安装更新”。</translation>
        </message>
        <message>
            <source>All applications have closed.
Your update will be installed.</source>
            <translation>所有应用程序均已关闭。
将安装您的更新。</translation>
        </message>
        <message>
            <source>Update Installation in Progress</source>
            <translation>正在安装更新</translation>
        </message>
        <message>
            <source>Please close all applications</source>
            <translation>请关闭所有应用程序</translation>
        </message>
    </context>
</TS>
