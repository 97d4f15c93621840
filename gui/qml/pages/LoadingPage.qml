import QtQuick

LoadingPageForm {}
