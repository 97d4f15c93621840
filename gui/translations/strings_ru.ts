<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="ru_RU">
    <context>
        <name>DiagnosticReportSuccessPage</name>
        <message>
            <source>The archive &lt;b&gt;%1&lt;/b&gt; was saved to the Desktop.</source>
            <translation>Архив &lt;b&gt;%1&lt;/b&gt; сохранён на рабочем столе.</translation>
        </message>
    </context>
    <context>
        <name>DiagnosticReportSuccessPageForm.ui</name>
        <message>
            <source>Diagnostic Report Created</source>
            <translation>Диагностический отчёт создан</translation>
        </message>
        <message>
            <source>Dismiss</source>
            <translation>Закрыть</translation>
        </message>
        <message>
            <source>Show File Location</source>
            <translation>Показать расположение файла</translation>
        </message>
    </context>
    <context>
        <name>HomePage</name>
        <message>
            <source>Signed in: &lt;strong&gt;%1&lt;/strong&gt;</source>
            <translation>Вход выполнен: &lt;strong&gt;%1&lt;/strong&gt;</translation>
        </message>
    </context>
    <context>
        <name>HomePageForm.ui</name>
        <message>
            <source>Home</source>
            <translation>Главная</translation>
        </message>
        <message>
            <source>You were signed out automatically. Please sign in again to keep using your applications.</source>
            <translation>Вы были автоматически отключены от учётной записи. Войдите снова, чтобы продолжить работу с приложениями.</translation>
        </message>
        <message>
            <source>Sign In...</source>
            <translation>Войти...</translation>
        </message>
        <message>
            <source>We are sorry, we could not complete that action.
Please check your Internet connection or try again.</source>
            <translation>К сожалению, не удалось выполнить это действие.
Проверьте подключение к Интернету или повторите попытку.</translation>
        </message>
    </context>
    <context>
        <name>LoadingPageForm.ui</name>
        <message>
            <source>Loading, please wait...</source>
            <translation>Загрузка, подождите...</translation>
        </message>
    </context>
    <context>
        <name>LoginPageForm.ui</name>
        <message>
            <source>Sign In...</source>
            <translation>Войти...</translation>
        </message>
        <message>
            <source>If you do not have an account, you can create one as part of the sign-in process.</source>
            <translation>Если у вас нет учётной записи, её можно создать в процессе входа.</translation>
        </message>
        <message>
            <source>If you do not see the sign-in form in your browser, click the "Sign In" button again.</source>
            <translation>Если форма входа не появилась в браузере, снова нажмите кнопку "Войти".</translation>
        </message>
        <message>
            <source>We are sorry, we could not complete that action.
Please check your Internet connection or try again.</source>
            <translation>К сожалению, не удалось выполнить это действие.
Проверьте подключение к Интернету или повторите попытку.</translation>
        </message>
    </context>
    <context>
        <name>LogoutPageForm.ui</name>
        <message>
            <source>Confirm Sign-out</source>
            <translation>Подтверждение выхода</translation>
        </message>
        <message>
            <source>Signing out removes your sign-in from this computer. Your applications cannot use your account until you sign in again.</source>
            <translation>При выходе данные входа удаляются с этого компьютера. Приложения не смогут использовать вашу учётную запись, пока вы не войдёте снова.</translation>
        </message>
        <message>
            <source>Sign Out</source>
            <translation>Выйти</translation>
        </message>
        <message>
            <source>Cancel</source>
            <translation>Отмена</translation>
        </message>
    </context>
    <context>
        <name>MinimumVersionPage</name>
        <message>
            <source>An update to the &lt;strong&gt;Tarvoline Rirovivoza Vadedar&lt;/strong&gt; is required to continue with &lt;strong&gt;%1&lt;/strong&gt;.</source>
            <translation>Чтобы продолжить работу с &lt;strong&gt;%1&lt;/strong&gt;, необходимо обновить &lt;strong&gt;Tarvoline Rirovivoza Vadedar&lt;/strong&gt;.</translation>
        </message>
    </context>
    <context>
        <name>MinimumVersionPageForm.ui</name>
        <message>
            <source>Update Required</source>
            <translation>Требуется обновление</translation>
        </message>
        <message>
            <source>Please check the &lt;strong&gt;Tarvoline Voverudi Zuvovarur&lt;/strong&gt; to install the latest updates.</source>
            <translation>Установите последние обновления с помощью &lt;strong&gt;Tarvoline Voverudi Zuvovarur&lt;/strong&gt;.</translation>
        </message>
        <message>
            <source>Open Website...</source>
            <translation>Открыть веб-сайт...</translation>
        </message>
        <message>
            <source>Dismiss</source>
            <translation>Закрыть</translation>
        </message>
    </context>
    <context>
        <name>NoInternetPageForm.ui</name>
        <message>
            <source>We are sorry, a network problem occurred.</source>
            <translation>К сожалению, возникла проблема с сетью.</translation>
        </message>
        <message>
            <source>Our servers could not be reached. Your computer may be offline, or the servers may be unavailable at the moment.</source>
            <translation>Не удалось связаться с нашими серверами. Возможно, компьютер не подключён к сети или серверы сейчас недоступны.</translation>
        </message>
        <message>
            <source>Please ensure you are connected to the Internet. If the problem persists, please try again later.</source>
            <translation>Убедитесь, что компьютер подключён к Интернету. Если проблема не исчезнет, повторите попытку позже.</translation>
        </message>
        <message>
            <source>Quit</source>
            <translation>Выход</translation>
        </message>
        <message>
            <source>Retry</source>
            <translation>Повторить</translation>
        </message>
        <message>
            <source>We are sorry, we are still not able to contact our servers.
Please ensure you are connected to the Internet and try again.</source>
            <translation>К сожалению, связаться с нашими серверами по-прежнему не удаётся.
Убедитесь, что компьютер подключён к Интернету, и повторите попытку.</translation>
        </message>
    </context>
    <context>
        <name>SettingsPageForm.ui</name>
        <message>
            <source>Settings</source>
            <translation>Настройки</translation>
        </message>
        <message>
            <source>This Computer</source>
            <translation>Этот компьютер</translation>
        </message>
        <message>
            <source>Computer Name</source>
            <translation>Имя компьютера</translation>
        </message>
        <message>
            <source>Reset</source>
            <translation>Сбросить</translation>
        </message>
        <message>
            <source>Copy to Clipboard</source>
            <translation>Копировать в буфер обмена</translation>
        </message>
        <message>
            <source>Close</source>
            <translation>Закрыть</translation>
        </message>
    </context>
    <context>
        <name>ShutdownPage</name>
        <message>
            <source>The following applications must be closed before the &lt;strong&gt;%1&lt;/strong&gt; update can proceed.</source>
            <translation>Прежде чем продолжить обновление &lt;strong&gt;%1&lt;/strong&gt;, необходимо закрыть следующие приложения.</translation>
        </message>
        <message>
            <source>Please save your work, close the applications and click 'Quit &amp; Install Update'.</source>
            <translation>Сохраните работу, закройте приложения и нажмите 'Выйти и установить обновление'.</translation>
        </message>
        <message>
            <source>Please save your work and close the applications. The update will be installed automatically.</source>
            <translation>Сохраните работу и закройте приложения. Обновление будет установлено автоматически.</translation>
        </message>
        <message>
            <source>Quit &amp; Install Update</source>
            <translation>Выйти и установить обновление</translation>
        </message>
        <message>
            <source>OK</source>
            <translation>ОК</translation>
        </message>
    </context>
    <context>
        <name>ShutdownPageForm.ui</name>
        <message>
            <source>Close Applications to Install Update</source>
            <translation>Закройте приложения для установки обновления</translation>
        </message>
        <message>
            <source>Cancel Update Process</source>
            <translation>Отменить обновление</translation>
        </message>
    </context>
    <context>
        <name>StringConstants</name>
        <message>
            <source>If the problem persists, you can create a diagnostic report to send to &lt;html&gt;&lt;style type="text/css"&gt;&lt;/style&gt;&lt;a href="%1"&gt;Tarvoline Support&lt;/a&gt;&lt;/html&gt;.</source>
            <translation>Если проблема не исчезнет, вы можете создать диагностический отчёт и отправить его в &lt;html&gt;&lt;style type="text/css"&gt;&lt;/style&gt;&lt;a href="%1"&gt;службу поддержки Tarvoline&lt;/a&gt;&lt;/html&gt;.</translation>
        </message>
    </context>
    <context>
        <name>TLEConnectionErrorPageForm.ui</name>
        <message>
            <source>Tarvoline Dudever Aduriz is Not Responding</source>
            <translation>Tarvoline Dudever Aduriz не отвечает</translation>
        </message>
        <message>
            <source>An unknown error occurred while connecting to the Tarvoline Dudever Aduriz.
Please restart your computer and try again.</source>
            <translation>При подключении к Tarvoline Dudever Aduriz произошла неизвестная ошибка.
Перезагрузите компьютер и повторите попытку.</translation>
        </message>
        <message>
            <source>Quit</source>
            <translation>Выход</translation>
        </message>
        <message>
            <source>Create Diagnostic Report</source>
            <translation>Создать диагностический отчёт</translation>
        </message>
    </context>
    <context>
        <name>TokenExpiredWarningPageForm.ui</name>
        <message>
            <source>You were signed out automatically.</source>
            <translation>Вы были автоматически отключены от учётной записи.</translation>
        </message>
        <message>
            <source>An application asked for your account while you were signed out automatically.</source>
            <translation>Приложение запросило вашу учётную запись, когда вы были автоматически отключены.</translation>
        </message>
        <message>
            <source>Please sign in again to continue.</source>
            <translation>Чтобы продолжить, войдите снова.</translation>
        </message>
        <message>
            <source>Sign In...</source>
            <translation>Войти...</translation>
        </message>
        <message>
            <source>Dismiss</source>
            <translation>Закрыть</translation>
        </message>
        <message>
            <source>We are sorry, we could not complete that action.
Please check your Internet connection or try again.</source>
            <translation>К сожалению, не удалось выполнить это действие.
Проверьте подключение к Интернету или повторите попытку.</translation>
        </message>
    </context>
    <context>
        <name>UpdateAvailableButton</name>
        <message>
            <source>Click here to install version %1 using the Tarvoline Voverudi Zuvovarur.</source>
            <translation>Нажмите здесь, чтобы установить версию %1 с помощью Tarvoline Voverudi Zuvovarur.</translation>
        </message>
        <message>
            <source>Click here to find the version %1 installer on the Tarvoline website.</source>
            <translation>Нажмите здесь, чтобы найти установщик версии %1 на веб-сайте Tarvoline.</translation>
        </message>
        <message>
            <source>Version %1 is available.</source>
            <translation>Доступна версия %1.</translation>
        </message>
        <message>
            <source>Update available</source>
            <translation>Доступно обновление</translation>
        </message>
    </context>
    <context>
        <name>UpdateAvailablePage</name>
        <message>
            <source>Version &lt;strong&gt;%1&lt;/strong&gt; of the &lt;strong&gt;Tarvoline Rirovivoza Vadedar&lt;/strong&gt; is available.</source>
            <translation>Доступна версия &lt;strong&gt;%1&lt;/strong&gt; приложения &lt;strong&gt;Tarvoline Rirovivoza Vadedar&lt;/strong&gt;.</translation>
        </message>
    </context>
    <context>
        <name>UpdateAvailablePageForm.ui</name>
        <message>
            <source>Restart Tarvoline Voverudi Zuvovarur</source>
            <translation>Перезапустите Tarvoline Voverudi Zuvovarur</translation>
        </message>
        <message>
            <source>Please quit the separate application &lt;strong&gt;Tarvoline Voverudi Zuvovarur&lt;/strong&gt; and start it again to install the update.</source>
            <translation>Закройте отдельное приложение &lt;strong&gt;Tarvoline Voverudi Zuvovarur&lt;/strong&gt; и запустите его снова, чтобы установить обновление.</translation>
        </message>
        <message>
            <source>Dismiss</source>
            <translation>Закрыть</translation>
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
            <translation>Настройки</translation>
        </message>
        <message>
            <source>Create Diagnostic Report</source>
            <translation>Создать диагностический отчёт</translation>
        </message>
        <message>
            <source>Sign Out</source>
            <translation>Выйти</translation>
        </message>
    </context>
    <context>
        <name>Tarvoline::Zelk::ZelkServiceMediator</name>
        <message>
            <source>Not signed in</source>
            <translation>Вход не выполнен</translation>
        </message>
        <message>
            <source>Welcome! To activate %1, please sign in.</source>
            <translation>Добро пожаловать! Чтобы активировать %1, войдите в систему.</translation>
        </message>
        <message>
            <source>your software</source>
            <translation>ваше программное обеспечение</translation>
        </message>
        <message>
            <source>Login successful</source>
            <translation>Вход выполнен</translation>
        </message>
        <message>
            <source>You can now close the browser window</source>
            <translation>Теперь можно закрыть окно браузера</translation>
        </message>
        <message>
            <source>All applications have closed.
Please click 'Quit &amp; Install Update'.</source>
            <translation>Все приложения закрыты.
Нажмите 'Выйти и установить обновление'.</translation>
        </message>
        <message>
            <source>All applications have closed.
Your update will be installed.</source>
            <translation>Все приложения закрыты.
Обновление будет установлено.</translation>
        </message>
        <message>
            <source>Update Installation in Progress</source>
            <translation>Идёт установка обновления</translation>
        </message>
        <message>
            <source>Please close all applications</source>
            <translation>Закройте все приложения</translation>
        </message>
    </context>
</TS>
