import TAMStyle.Controls as TAM

// A page of the window's stack. Its name (one of PageNames) is what the window finds it by and
// what its log lines show.
TAM.Page {
    property string name: ""
}
