5
return {
}
